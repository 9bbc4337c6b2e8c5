// The stages of a run (reader, worker, writer) as the serial driver calls
// them: any batch size gives the pair-by-pair run's result, errors keep their
// order across batch boundaries, lanes read as their files concatenated, and
// read 2 is looked at once more when read 1 ends.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "demux/barcode_codec.h"
#include "demux/output_file.h"
#include "demux/serial_run.h"
#include "generated_run.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

// What the console holds when a run over the small matrix fails after its index is built. Failing
// cases compare the whole console with it, so any further line breaks them.
const char* kIndexLines = "x:2 y:3 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n";

// All that one serial run leaves behind. On an error the summary keeps its default values, since
// it is assigned only when runSerial returns.
struct SerialOutcome {
  std::string console, records, error, errorKind;
  int64_t writes = 0;
  bool committed = false;
  RunSummary summary;
};

// Runs the stages into memory instead of settings.outPath. Tests check the error first, as console
// and records also hold what a failing run produced before it stopped.
SerialOutcome runStages(const RunSettings& settings, RunHooks hooks = RunHooks()) {
  SerialOutcome o;
  std::ostringstream console;
  // The sink belongs to the run, which gets it from the factory; its state lives here so that the
  // records and the commit flag outlast it.
  MemorySink::State sink;
  const CaughtError caught = catchError([&] {
    o.summary = runSerial(console, settings, [&] { return std::make_unique<MemorySink>(&sink); }, hooks);
  });
  o.error = caught.message;
  o.errorKind = caught.kind;
  o.console = console.str();
  o.records = sink.records;
  o.writes = sink.writes;
  o.committed = sink.committed;
  return o;
}

RunHooks batchesOf(size_t pairs, size_t bytes = 1u << 20) {
  RunHooks hooks;
  hooks.batchPairs = pairs;
  hooks.batchBytes = bytes;
  return hooks;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Two references are checked against each other first: the library's run, read back from its gzip
// file, and the stages with one pair per batch. The other batch sizes are then held to both.
TEST(RunStages, EveryBatchSizeGivesThePairByPairRun) {
  TempDir dir;
  const RunArgs args = writeGeneratedRun(dir, 3000);
  const RunOutcome library = runCaptured(args);
  ASSERT_EQ(library.error, "");
  const std::string written = readGzip(args.out);
  const SerialOutcome pairByPair = runStages(settingsOf(args), batchesOf(1));
  ASSERT_EQ(pairByPair.error, "");
  EXPECT_EQ(pairByPair.console, library.console);
  EXPECT_EQ(pairByPair.records, written);
  // The data has every outcome.
  const PairCounts& c = pairByPair.summary.counts;
  EXPECT_EQ(c.totalReads, 3000);
  EXPECT_GT(c.cleanHits, 0);
  EXPECT_GT(c.singleErrorHits, 0);
  EXPECT_GT(c.misses, 0);
  EXPECT_EQ(c.cleanHits + c.singleErrorHits + c.misses, c.totalReads);

  // Either bound may be the one that matters: 1000 pairs split the 3000 evenly, 1u << 20 pairs
  // exceed the whole input, and 1 or 5000 bytes are small against 1000 records.
  const struct {
    size_t pairs, bytes;
  } sizes[] = {{3, 1u << 20}, {1000, 1u << 20}, {1u << 20, 1u << 30}, {1000, 1}, {1000, 5000}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.pairs) + " pairs, " + std::to_string(size.bytes) + " bytes");
    const SerialOutcome o = runStages(settingsOf(args), batchesOf(size.pairs, size.bytes));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.console, library.console);
    EXPECT_EQ(o.records, written);
    // One write per record, as the library's output is written.
    EXPECT_EQ(o.writes, c.cleanHits + c.singleErrorHits);
    EXPECT_TRUE(o.committed);
  }
}

// The error of the earliest pair must win, whichever stage finds it. With large batches the reader
// may already have met a later malformed record when the worker reaches a bad pair, so the
// reader's error has to wait its turn.
TEST(RunStages, ErrorsKeepTheirOrderAcrossBatches) {
  TempDir dir;
  writeSmallMatrix(dir.file("m.h5"));
  // With the barcode at 0 to 3 and the tag at 4 to 5, ACGTTT gives ACGT, which is in the matrix,
  // and TT. AC has no position 4, so cutting its tag throws. ATAT differs from every barcode of
  // the small matrix in at least two bases, so correcting one error cannot make it a hit.
  const std::string hit = "ACGTTT", shortSeq = "AC", miss = "ATATCC";
  auto read1 = [&](std::vector<std::string> seqs, int malformedAt = 0) {
    std::string text;
    for (size_t i = 0; i < seqs.size(); ++i) {
      // Record numbers count from 1, and 0 leaves all records well formed. The chosen record gets
      // one quality character too many: 7 for ACGTTT.
      const std::string qual(seqs[i].size() + ((int)i + 1 == malformedAt ? 1 : 0), 'I');
      text += "@r" + std::to_string(i + 1) + "\n" + seqs[i] + "\n+\n" + qual + "\n";
    }
    return text;
  };
  auto read2 = [&](size_t n, size_t fastaAt = 0) {
    std::string text;
    for (size_t i = 1; i <= n; ++i) {
      text += i == fastaAt ? ">m" + std::to_string(i) + "\nGG\n"
                           : "@m" + std::to_string(i) + "\nGG\n+\nEF\n";
    }
    return text;
  };
  const std::string r1 = dir.file("r1.fq"), r2 = dir.file("r2.fq");
  // This is libstdc++'s own wording, so the expected text depends on that standard library.
  const std::string substr = "basic_string::substr: __pos (which is 4) > this->size() (which is 2)";
  const struct {
    const char* label;
    std::string read1, read2;
    int64_t maxReads;
    std::string kind, error;  // empty: the run succeeds
  } cases[] = {
      {"segment error before a malformed read 1", read1({hit, hit, hit, shortSeq, hit, hit}, 6), read2(6), 100,
       "out_of_range", substr},
      {"malformed read 1 before a segment error", read1({hit, hit, miss, hit, shortSeq, hit}, 4), read2(6), 100,
       "runtime_error", "read 1 file '" + r1 + "', record 4: malformed FASTQ record (quality missing or not as long as the sequence)"},
      {"a written read 2 without quality", read1({miss, miss, hit, shortSeq}), read2(4, 3), 100,
       "runtime_error", "read 2 file '" + r2 + "', record 3: the record has no quality line; read 2 must be FASTQ"},
      {"an unwritten read 2 without quality", read1({hit, miss, hit}), read2(3, 2), 100, "", ""},
      {"read 2 short before a segment error", read1({hit, hit, hit, miss, shortSeq}), read2(3), 100,
       "runtime_error", "read 2 file '" + r2 + "', record 4: read 2 has fewer records than read 1"},
      {"errors past maxReads never surface", read1({hit, hit, hit, shortSeq, hit}, 5), read2(3), 3, "", ""},
  };
  for (const auto& c : cases) {
    writeFile(r1, c.read1);
    writeFile(r2, c.read2);
    RunArgs args;
    args.read1 = r1;
    args.read2 = r2;
    args.matrix = dir.file("m.h5");
    args.out = dir.file("out.gz");
    args.maxReads = static_cast<int>(c.maxReads);
    // The sizes move the failing pair about within its batch. In the first case pair 4 fails
    // before malformed record 6: batches of 1 and 2 put the two in different batches, while
    // batches of 3 (pairs 4 to 6) and 1000 put them in the same one.
    for (const size_t pairs : {1, 2, 3, 1000}) {
      SCOPED_TRACE(std::string(c.label) + ", batches of " + std::to_string(pairs));
      const SerialOutcome o = runStages(settingsOf(args), batchesOf(pairs));
      EXPECT_EQ(o.errorKind, c.kind);
      EXPECT_EQ(o.error, c.error);
      if (!c.error.empty()) {
        EXPECT_EQ(o.console, kIndexLines);
        EXPECT_FALSE(o.committed);
      } else {
        EXPECT_TRUE(o.committed);
        EXPECT_EQ(countOf(o.console, "Demultiplexing completed."), 1u);
      }
    }
  }
}

// Splits FASTQ text into pieces of the given numbers of records (the rest
// in the last piece).
std::vector<std::string> splitRecords(const std::string& text, std::vector<size_t> counts) {
  // For 2000 records, {700, 0, 600} gives four pieces of 700, 0, 600 and 700 records. Joined in
  // order, the pieces are the text again.
  std::vector<std::string> pieces;
  size_t at = 0;
  for (const size_t count : counts) {
    size_t end = at;
    // A record is four lines. Every line has to end in a newline: find would otherwise give npos,
    // and adding 1 wraps to 0.
    for (size_t line = 0; line < 4 * count && end < text.size(); ++line) end = text.find('\n', end) + 1;
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  pieces.push_back(text.substr(at));
  return pieces;
}

TEST(RunStages, LanesReadAsTheirFilesConcatenated) {
  TempDir dir;
  const RunArgs args = writeGeneratedRun(dir, 2000);
  const SerialOutcome whole = runStages(settingsOf(args));
  ASSERT_EQ(whole.error, "");
  const std::string read1 = readGzip(args.read1), read2 = readGzip(args.read2);

  // Read 1 in four lanes (one empty, one plain), read 2 in two, split elsewhere.
  RunSettings lanes = settingsOf(args);
  lanes.read1Paths.clear();
  lanes.read2Paths.clear();
  const std::vector<std::string> pieces1 = splitRecords(read1, {700, 0, 600});
  // Read 1 changes files after records 700 and 1300, read 2 after 1234, so pairs must be matched
  // by their place in the whole input and not lane by lane.
  const std::vector<std::string> pieces2 = splitRecords(read2, {1234});
  for (size_t i = 0; i < pieces1.size(); ++i) {
    const std::string path = dir.file("lane" + std::to_string(i) + "_R1.fq" + (i == 2 ? "" : ".gz"));
    i == 2 ? writeFile(path, pieces1[i]) : writeGzip(path, pieces1[i]);
    lanes.read1Paths.push_back(path);
  }
  for (size_t i = 0; i < pieces2.size(); ++i) {
    const std::string path = dir.file("lane" + std::to_string(i) + "_R2.fq.gz");
    writeGzip(path, pieces2[i]);
    lanes.read2Paths.push_back(path);
  }
  // Batches of 7 can end exactly at record 700 but run across 1234 and 1300; 4096 exceeds the 2000
  // pairs.
  for (const size_t pairs : {1, 7, 4096}) {
    SCOPED_TRACE(pairs);
    RunHooks hooks = batchesOf(pairs);
    // Every lane's source goes through the wrapper, and read 1's share
    // consumed grows to all of its files.
    int wrapped = 0;
    uint64_t read1Bytes = 0;
    hooks.wrapInput = [&](std::unique_ptr<ByteSource> source) {
      ++wrapped;
      return source;
    };
    hooks.afterBatch = [&](const PairBatch& batch, const PairCounts&) {
      EXPECT_GE(batch.read1Bytes(), read1Bytes);
      read1Bytes = batch.read1Bytes();
    };
    const SerialOutcome o = runStages(lanes, hooks);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.console, whole.console);
    EXPECT_EQ(o.records, whole.records);
    EXPECT_EQ(wrapped, 6);
    // The bytes are counted as stored on disk, so a gzip lane counts with its compressed size.
    uint64_t read1Size = 0;
    for (const std::string& path : lanes.read1Paths) read1Size += readFile(path).size();
    EXPECT_EQ(read1Bytes, read1Size);
  }

  // Messages name the lane's own file and count its records.
  RunSettings broken = lanes;
  // The lane keeps its first four records and gains one with four bases and two qualities. That is
  // record 705 of read 1 as a whole, but record 5 of its file.
  writeFile(lanes.read1Paths[2], splitRecords(pieces1[2], {4})[0] + "@bad\nACGT\n+\nII\n");
  SerialOutcome o = runStages(broken);
  EXPECT_EQ(o.error, "read 1 file '" + lanes.read1Paths[2] +
                         "', record 5: malformed FASTQ record (quality missing or not as long as the sequence)");
  // The lane is restored first; its malformed record 705 would otherwise be reported before read 2
  // runs short at pair 1245, after 1234 + 10 records.
  writeFile(lanes.read1Paths[2], pieces1[2]);
  writeGzip(lanes.read2Paths[1], splitRecords(pieces2[1], {10})[0]);
  o = runStages(broken);
  EXPECT_EQ(o.error, "read 2 file '" + lanes.read2Paths[1] + "', record 11: read 2 has fewer records than read 1");
  // Lane files that cannot be opened fail the run before anything is read.
  broken.read2Paths.push_back(dir.file("missing.fq"));
  o = runStages(broken);
  EXPECT_EQ(o.error, "cannot open read 2 file '" + dir.file("missing.fq") + "': No such file or directory");
  EXPECT_EQ(o.console, "");
}

// Read 1 has two pairs in every case, and both are hits. What varies is what read 2 holds after
// its second record: nothing, good data or damage, in the same lane or the next.
TEST(RunStages, Read2IsLookedAtOnceMoreWhenRead1Ends) {
  TempDir dir;
  writeSmallMatrix(dir.file("m.h5"));
  const std::string r1 = fastq({{"a", "ACGTTT", "IIIIII"}, {"b", "GGGGAA", "IIIIII"}});
  const std::string pairs2 = fastq({{"q1", "TT", "AB"}, {"q2", "GG", "CD"}});
  const std::string more2 = pairs2 + fastq({{"q3", "AA", "EF"}});
  // Cut right after the records needed: inside the trailer, and inside a
  // further record.
  const std::string gz = gzipBytes(pairs2);
  const std::string longGz = gzipBytes(pairs2 + fastq({{"q3", std::string(3000, 'A'), std::string(3000, 'E')}}));
  writeFile(dir.file("r1.fq"), r1);
  writeFile(dir.file("exact.fq"), pairs2);
  writeFile(dir.file("longer.fq"), more2);
  writeFile(dir.file("longer.gz"), gzipBytes(more2));
  // A gzip member ends in an 8-byte trailer of checksum and length. Dropping 3 bytes leaves all
  // the compressed data in place, so the damage lies after the second record.
  writeFile(dir.file("cut.gz"), gz.substr(0, gz.size() - 3));
  // A gzip header takes at least 10 bytes, so at most 2 bytes of compressed data remain and no
  // record can come out.
  writeFile(dir.file("cuthead.gz"), gz.substr(0, 12));
  writeFile(dir.file("cutmid.gz"), longGz.substr(0, longGz.size() * 3 / 4));
  writeFile(dir.file("partial.fq"), pairs2 + "@q3\nAA\n+\nE");
  const std::string expectedRecords = "@ACGT_TT#q1:x1:y0\nTT\n+\nAB\n@GGGG_AA#q2:x0:y0\nGG\n+\nCD\n";
  const struct {
    std::vector<std::string> read2;
    int64_t maxReads;
    std::string error;  // its start; empty: the run succeeds
  } cases[] = {
      {{"exact.fq"}, 100, ""},
      {{"longer.fq"}, 100, ""},
      {{"longer.gz"}, 100, ""},
      {{"exact.fq", "longer.gz"}, 100, ""},  // a further record in the next lane
      {{"cut.gz"}, 100, "read 2 file '" + dir.file("cut.gz") + "', record 3: "},
      {{"cutmid.gz"}, 100, "read 2 file '" + dir.file("cutmid.gz") + "', record 3: "},
      {{"partial.fq"}, 100, "read 2 file '" + dir.file("partial.fq") + "', record 3: malformed FASTQ"},
      {{"exact.fq", "cuthead.gz"}, 100, "read 2 file '" + dir.file("cuthead.gz") + "', record 1: "},
      {{"exact.fq", "cut.gz"}, 100, ""},  // the look finds the next lane's first record
      {{"cut.gz"}, 2, ""},  // stopped at maxReads: read 2 is not read further
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read2.back() + " " + std::to_string(c.read2.size()) + " max " + std::to_string(c.maxReads));
    RunSettings s;
    s.read1Paths = {dir.file("r1.fq")};
    for (const std::string& name : c.read2) s.read2Paths.push_back(dir.file(name));
    s.matrixPath = dir.file("m.h5");
    s.outPath = dir.file("out.gz");
    s.maxReads = c.maxReads;
    s.barcode = {0, 4};
    s.tag = {4, 2};
    const SerialOutcome o = runStages(s);
    // Only the start is compared, so the rest of a message may vary. With an empty expectation
    // this holds for any error, which is why success is checked again below.
    EXPECT_EQ(o.error.substr(0, c.error.size()), c.error) << o.error;
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.records, expectedRecords);
    } else {
      EXPECT_EQ(o.errorKind, "runtime_error");
      EXPECT_EQ(o.console, kIndexLines);
      EXPECT_FALSE(o.committed);
    }
  }
}

TEST(RunStages, BatchesShowTheirHitPositionsAndTheSummaryAddsUp) {
  TempDir dir;
  RunArgs args = writeGeneratedRun(dir, 2500);
  RunSettings settings = settingsOf(args);
  settings.collectHitPositions = true;
  settings.coordDivisor = 3;  // positions stay undivided
  std::vector<uint32_t> positions;
  PairCounts lastTotals;
  int64_t batches = 0;
  RunHooks hooks = batchesOf(1000);
  hooks.afterBatch = [&](const PairBatch& batch, const PairCounts& totals) {
    EXPECT_EQ(batch.hitPositions().size(), batch.recordCount());
    positions.insert(positions.end(), batch.hitPositions().begin(), batch.hitPositions().end());
    // The totals passed in already include this batch: 1000, 2000, then 2500.
    EXPECT_EQ(totals.totalReads, lastTotals.totalReads + batch.counts().totalReads);
    lastTotals = totals;
    ++batches;
  };
  const SerialOutcome o = runStages(settings, hooks);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(batches, 3);
  EXPECT_EQ(lastTotals.totalReads, 2500);
  EXPECT_EQ(o.summary.counts.cleanHits, lastTotals.cleanHits);
  EXPECT_EQ(o.summary.counts.misses, lastTotals.misses);
  // The extents are those of the undivided matrix and do not shrink with coordDivisor.
  EXPECT_EQ(o.summary.xExtent, 40u);
  EXPECT_EQ(o.summary.yExtent, 40u);
  EXPECT_EQ(o.summary.outputBytes, o.records.size());
  EXPECT_EQ(o.summary.inputBytes, readFile(args.read1).size() + readFile(args.read2).size());

  // Each position is the undivided cell of its record's header.
  std::istringstream records(o.records);
  std::string header, line;
  size_t i = 0;
  while (std::getline(records, header)) {
    for (int k = 0; k < 3; ++k) std::getline(records, line);
    ASSERT_LT(i, positions.size());
    const uint32_t x = packedX(positions[i]), y = packedY(positions[i]);
    // The header holds the integer quotients: with the divisor 3, position x 38, y 5 appears as
    // :x12:y1.
    const std::string end = ":x" + std::to_string(x / 3) + ":y" + std::to_string(y / 3);
    EXPECT_EQ(header.substr(header.size() - end.size()), end);
    EXPECT_LT(x, 40u);
    EXPECT_LT(y, 40u);
    ++i;
  }
  EXPECT_EQ(i, positions.size());
}

// Cancelling is cooperative: the hook sets the flag after the first of 20 batches, and the run
// must notice it before it reports a second one.
TEST(RunStages, ACancelledRunStopsAtTheNextBatch) {
  TempDir dir;
  const RunArgs args = writeGeneratedRun(dir, 2000);
  std::atomic<bool> cancel{false};
  int64_t batches = 0;
  RunHooks hooks = batchesOf(100);
  hooks.cancel = &cancel;
  hooks.afterBatch = [&](const PairBatch&, const PairCounts&) {
    ++batches;
    cancel = true;
  };
  RunSettings settings = settingsOf(args);
  SerialOutcome o = runStages(settings, hooks);
  EXPECT_EQ(o.errorKind, "interrupted");
  EXPECT_EQ(batches, 1);
  EXPECT_FALSE(o.committed);
  EXPECT_EQ(o.console.find("Total number of reads"), std::string::npos);
  // Through the file output: no file is left at the output path.
  cancel = false;
  // The flag is cleared above because the first run left it set; this run then works through a
  // batch before the hook cancels it again.
  std::ostringstream console;
  EXPECT_THROW(runSerial(console, settings,
                         [&] { return std::make_unique<OutputFile>(settings.outPath.c_str()); }, hooks),
               RunInterrupted);
  // The whole directory is listed, so a temporary file left beside the output path would show as
  // well.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"gen.h5", "gen_R1.fq.gz", "gen_R2.fq.gz"}));
}

}  // namespace
