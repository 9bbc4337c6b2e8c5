// The posterior rule through the program: a dense chip of 8-base codes with
// a few much-read cells, reads with errors on low-quality bases. The records
// are the same at 1, 4 and all threads, whether the run counts its own read 1
// or maps a cell-counts file made from its lanes, or from its chunks added
// up; samtools reads the match kinds and posteriors; what cannot be meant is
// a usage error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "alignment_support.h"
#include "demux/barcode_codec.h"
#include "process_support.h"
#include "run_test_support.h"
#include <random>
#include <unistd.h>
#include <zlib.h>
#include <cstring>

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 120;
constexpr int kCells = 3000;    // of 65536 codes: most one-error reads have several candidates
constexpr int kTissue = 300;    // the much-read cells
constexpr int kPairs = 12000;

// The records of a SAM text, without its header (whose @PG line holds the
// command line).
std::string body(const std::string& sam) {
  std::string lines;
  size_t at = 0;
  while (at < sam.size()) {
    const size_t end = sam.find('\n', at);
    if (sam[at] != '@') lines += sam.substr(at, end + 1 - at);
    at = end + 1;
  }
  return lines;
}

class PosteriorProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    std::mt19937_64 engine(2801);
    struct { std::mt19937_64& e; uint64_t operator()() { return e(); } } rng{engine};
    std::vector<std::string> cells;
    std::vector<uint32_t> codes;
    const char* bases = "ACGT";
    for (int k = 0; k < kCells; ++k) {
      std::string b(8, 'A');
      for (char& c : b) c = bases[rng() % 4];
      cells.push_back(b);
      codes.push_back(barcodeCode(b.data(), b.size()));
    }
    writeMatrix(dir.file("m.h5"), {static_cast<hsize_t>(kCells), 1, 1}, codes);
    // Two lanes; in each pair's read 1 the barcode, a 4-base tag; an error
    // in a fifth of the reads, on a base of quality 2 most of the time.
    std::vector<std::vector<std::string>> read1[2], read2[2];
    for (int i = 0; i < kPairs; ++i) {
      const int k = rng() % 10 < 8 ? static_cast<int>(rng() % kTissue) : static_cast<int>(rng() % kCells);
      std::string seq = cells[k];
      std::string qual(8, 'I');
      if (rng() % 5 == 0) {
        const size_t p = rng() % 8;
        seq[p] = bases[(std::string("ACGT").find(seq[p]) + 1 + rng() % 3) % 4];
        qual[p] = rng() % 4 == 0 ? '5' : '#';
      }
      // The UMI of one of the cell's three molecules: its reads share it.
      const uint64_t molecule = (static_cast<uint64_t>(k) * 3 + rng() % 3) * 0x9E3779B97F4A7C15ull;
      for (int b = 0; b < 4; ++b) seq += bases[(molecule >> (60 - 2 * b)) & 3];
      qual += "IIII";
      const std::string name = "p" + std::to_string(i);
      read1[i % 2 == 0 ? 0 : 1].push_back({name, seq, qual});
      read2[i % 2 == 0 ? 0 : 1].push_back({name, "GATTACA", "FFFFFFF"});
    }
    for (int lane = 0; lane < 2; ++lane) {
      writeGzip(dir.file("r1_" + std::to_string(lane) + ".fq.gz"), fastq(read1[lane]));
      writeGzip(dir.file("r2_" + std::to_string(lane) + ".fq.gz"), fastq(read2[lane]));
    }
  }

  std::string lanes(int read) const {
    return dir.file("r" + std::to_string(read) + "_0.fq.gz") + "," + dir.file("r" + std::to_string(read) + "_1.fq.gz");
  }

  ProcessResult demux(const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {tesselBinary(), "demux", "--read1", lanes(1), "--read2", lanes(2),
                                     "--matrix", dir.file("m.h5"), "--out", out, "--barcode", "0:8",
                                     "--tag", "8:4", "--correction", "posterior"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, kWatchdogSeconds);
  }

  ProcessResult cellCounts(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tesselBinary(), "cell-counts"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, kWatchdogSeconds);
  }

  TempDir dir;
};

// With the molecules (the tag's UMI, gathered by the run or by tessel
// cell-counts --tag) and without them (--no-molecules, counts without --tag).
TEST_F(PosteriorProgramTest, TheSameRecordsWhateverTheThreadsAndWhereverTheCounts) {
  std::string recordsWith;
  for (const bool molecules : {true, false}) {
    SCOPED_TRACE(molecules ? "with molecules" : "without molecules");
    const std::vector<std::string> off = molecules ? std::vector<std::string>() : std::vector<std::string>{"--no-molecules"};
    const std::vector<std::string> tag = molecules ? std::vector<std::string>{"--tag", "8:4"} : std::vector<std::string>();
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    const ProcessResult one = demux(dir.file("one.sam"), with({"--threads", "1", "--stats", dir.file("one.json")}, off));
    ASSERT_EQ(one.exitStatus, 0) << describe(one);
    const std::string records = body(readFile(dir.file("one.sam")));
    const nlohmann::json stats = nlohmann::json::parse(readFile(dir.file("one.json")));
    EXPECT_EQ(stats["correction"], "posterior");
    EXPECT_EQ(stats["posterior_threshold"], 0.975);
    EXPECT_EQ(stats["cell_counts"]["file"], nullptr);
    EXPECT_EQ(stats["cell_counts"]["pairs"], kPairs);
    EXPECT_EQ(stats["cell_counts"]["exact_reads"], stats["clean_hits"]);
    // The chip is dense enough that the rule both corrects and leaves pairs.
    EXPECT_GT(stats["single_error_hits"].get<int64_t>(), 500);
    EXPECT_GT(stats["ambiguous"].get<int64_t>(), 50);
    if (molecules) {
      // At most the cells' three molecules each.
      EXPECT_GT(stats["cell_counts"]["molecules"].get<int64_t>(), 0);
      EXPECT_LE(stats["cell_counts"]["molecules"].get<int64_t>(), 3 * kCells);
      EXPECT_GT(stats["molecule_hits"].get<int64_t>(), 0);
      recordsWith = records;
    } else {
      EXPECT_EQ(stats["cell_counts"]["molecules"], nullptr);
      EXPECT_EQ(stats["molecule_hits"], 0);
      EXPECT_NE(records, recordsWith);
    }

    for (const int threads : {4, usableCores()}) {
      const ProcessResult r = demux(dir.file("t.sam"), with({"--threads", std::to_string(threads)}, off));
      ASSERT_EQ(r.exitStatus, 0) << describe(r);
      EXPECT_TRUE(body(readFile(dir.file("t.sam"))) == records) << threads << " threads";
    }

    // Counted once over the lanes, and per lane then added up: the same file.
    ProcessResult c = cellCounts(with({"--read1", lanes(1), "--matrix", dir.file("m.h5"), "--barcode", "0:8", "--out",
                                       dir.file("all.counts"), "--threads", "3"}, tag));
    ASSERT_EQ(c.exitStatus, 0) << describe(c);
    for (int lane = 0; lane < 2; ++lane) {
      c = cellCounts(with({"--read1", dir.file("r1_" + std::to_string(lane) + ".fq.gz"), "--matrix", dir.file("m.h5"),
                           "--barcode", "0:8", "--out", dir.file("lane" + std::to_string(lane) + ".counts")}, tag));
      ASSERT_EQ(c.exitStatus, 0) << describe(c);
    }
    c = cellCounts({"--add", dir.file("lane0.counts") + "," + dir.file("lane1.counts"), "--out", dir.file("sum.counts")});
    ASSERT_EQ(c.exitStatus, 0) << describe(c);
    EXPECT_TRUE(readFile(dir.file("sum.counts")) == readFile(dir.file("all.counts")));

    // Each lane demultiplexed alone with the whole run's counts: together, the
    // run's records (in the run's read group, which its first lane's name gives).
    std::string byLane;
    for (int lane = 0; lane < 2; ++lane) {
      const std::string l = std::to_string(lane);
      const std::vector<std::string> argv = with({tesselBinary(), "demux", "--read1", dir.file("r1_" + l + ".fq.gz"),
                                                  "--read2", dir.file("r2_" + l + ".fq.gz"), "--matrix", dir.file("m.h5"),
                                                  "--out", dir.file("lane.sam"), "--barcode", "0:8", "--tag", "8:4",
                                                  "--correction", "posterior", "--cell-counts", dir.file("sum.counts"),
                                                  "--threads", "2", "--read-group", "r1_0"}, off);
      const ProcessResult r = runProcess(argv, kWatchdogSeconds);
      ASSERT_EQ(r.exitStatus, 0) << describe(r);
      byLane += readFile(dir.file("lane.sam"));
    }
    // The run holds lane 0 then lane 1; compared as sets of lines.
    std::vector<std::string> runLines, laneLines;
    auto split = [](const std::string& text, std::vector<std::string>& out) {
      size_t at = 0;
      while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end + 1;
      }
    };
    split(records, runLines);
    split(body(byLane), laneLines);
    std::sort(runLines.begin(), runLines.end());
    std::sort(laneLines.begin(), laneLines.end());
    EXPECT_TRUE(laneLines == runLines);

    for (const int threads : {1, 4, usableCores()}) {
      const ProcessResult mapped =
          demux(dir.file("mapped.sam"), with({"--cell-counts", dir.file("all.counts"), "--stats", dir.file("mapped.json"),
                                              "--threads", std::to_string(threads)}, off));
      ASSERT_EQ(mapped.exitStatus, 0) << describe(mapped);
      EXPECT_TRUE(body(readFile(dir.file("mapped.sam"))) == records) << threads << " threads, mapped counts";
      EXPECT_EQ(nlohmann::json::parse(readFile(dir.file("mapped.json")))["cell_counts"]["file"], dir.file("all.counts"));
    }
  }
  // Counts without molecules given to a run with a tag: the rule as without
  // molecules.
  const ProcessResult plain = demux(dir.file("plain.sam"), {"--cell-counts", dir.file("all.counts")});
  ASSERT_EQ(plain.exitStatus, 0) << describe(plain);
  EXPECT_FALSE(body(readFile(dir.file("plain.sam"))) == recordsWith);
}

TEST_F(PosteriorProgramTest, SamtoolsReadsTheMatchKindsAndPosteriors) {
  if (!haveTool("samtools")) GTEST_SKIP() << "samtools is not installed";
  ProcessResult r = demux(dir.file("o.bam"), {"--threads", "2"});
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  r = demux(dir.file("o.sam"), {"--threads", "2"});
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  const std::string fromBam = samtoolsView(dir.file("o.bam"));
  EXPECT_TRUE(fromBam == samtoolsView(dir.file("o.sam")));
  int kinds[3] = {0, 0, 0}, posteriors = 0;
  size_t at = 0;
  while (at < fromBam.size()) {
    const size_t end = fromBam.find('\n', at);
    const std::string line = fromBam.substr(at, end - at);
    at = end + 1;
    const size_t xm = line.find("\txm:i:");
    ASSERT_NE(xm, std::string::npos) << line;
    const int kind = line[xm + 6] - '0';
    ASSERT_TRUE(kind == 0 || kind == 2) << line;
    ++kinds[kind];
    const size_t xp = line.find("\txp:f:");
    EXPECT_EQ(xp != std::string::npos, kind == 2) << line;
    if (xp != std::string::npos) {
      const double p = std::stod(line.substr(xp + 6));
      EXPECT_GE(p, 0.975 - 1e-6) << line;
      EXPECT_LE(p, 1.0) << line;
      ++posteriors;
    }
  }
  EXPECT_GT(kinds[0], 0);
  EXPECT_GT(kinds[2], 0);
  EXPECT_EQ(posteriors, kinds[2]);
}

TEST_F(PosteriorProgramTest, WhatCannotBeMeantIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  ASSERT_EQ(cellCounts({"--read1", lanes(1), "--matrix", dir.file("m.h5"), "--barcode", "0:7", "--out",
                        dir.file("other.counts")}).exitStatus, 0);
  const std::vector<Case> cases = {
      {"a threshold of one half", {"--posterior-threshold", "0.5"}, 2, "above 0.5"},
      {"a threshold above 1", {"--posterior-threshold", "1.01"}, 2, "above 0.5"},
      {"counts of another barcode cut", {"--cell-counts", dir.file("other.counts")}, 1, "barcode 0:7"},
      {"a counts file that is no such file", {"--cell-counts", dir.file("m.h5")}, 1, "TESSELCC"},
      {"the stats written over the counts file",
       {"--cell-counts", dir.file("other.counts"), "--stats", dir.file("other.counts")}, 1,
       "is the same file as the cell-counts file"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = demux(dir.file("x.sam"), c.args);
    EXPECT_EQ(r.exitStatus, c.status) << c.what << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << describe(r);
  }
  // The options of the rule without the rule; read 1 from standard input.
  const std::vector<std::vector<std::string>> usage = {
      {"--read1", lanes(1), "--correction", "unique", "--posterior-threshold", "0.99"},
      {"--read1", lanes(1), "--correction", "first", "--cell-counts", dir.file("other.counts")},
      {"--read1", "-", "--correction", "posterior"},
  };
  for (const std::vector<std::string>& extra : usage) {
    std::vector<std::string> argv = {tesselBinary(), "demux", "--read2", lanes(2), "--matrix", dir.file("m.h5"),
                                     "--out", dir.file("x.sam"), "--barcode", "0:8", "--tag", "8:4"};
    if (extra[1] == "-") argv[3] = dir.file("r2_0.fq.gz");
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 2) << extra[3] << describe(r);
  }
}

// Molecules gathered for another chip or another UMI cut are refused, by
// the run and by --add; files with and without molecules are not added up;
// a counts file of format version 1 (counts alone) is still read, as
// without molecules.
TEST_F(PosteriorProgramTest, MoleculesOfAnotherChipOrTagAreRefusedAndOldFilesRead) {
  std::mt19937_64 rng(3801);
  std::vector<uint32_t> otherCodes;
  for (int k = 0; k < kCells + 1; ++k) otherCodes.push_back(static_cast<uint32_t>(rng() % 65536));
  writeMatrix(dir.file("other.h5"), {static_cast<hsize_t>(kCells + 1), 1, 1}, otherCodes);
  auto count = [&](const std::string& matrix, const std::string& tag, const std::string& out) {
    std::vector<std::string> args = {"--read1", lanes(1), "--matrix", matrix, "--barcode", "0:8", "--out", out};
    if (!tag.empty()) args.insert(args.end(), {"--tag", tag});
    const ProcessResult c = cellCounts(args);
    EXPECT_EQ(c.exitStatus, 0) << describe(c);
  };
  count(dir.file("other.h5"), "8:4", dir.file("chip.counts"));
  count(dir.file("m.h5"), "8:3", dir.file("tag.counts"));
  count(dir.file("m.h5"), "8:4", dir.file("good.counts"));
  count(dir.file("m.h5"), "", dir.file("plain.counts"));
  struct Case {
    const char* what;
    std::vector<std::string> argv;  // of tessel demux, or of tessel cell-counts when it starts with --add
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"molecules of another chip", {"--cell-counts", dir.file("chip.counts")}, 1, "3001 x 1 x 1 cells"},
      {"molecules of another UMI cut", {"--cell-counts", dir.file("tag.counts")}, 1, "holds the molecules of tag 8:3"},
      {"--no-molecules without the rule", {"--correction", "first", "--no-molecules"}, 2, "--no-molecules"},
      {"adding another chip's", {"--add", dir.file("good.counts") + "," + dir.file("chip.counts")}, 1,
       "3001 x 1 x 1 cells"},
      {"adding another UMI cut's", {"--add", dir.file("good.counts") + "," + dir.file("tag.counts")}, 1,
       "tag 8:3"},
      {"adding counts without molecules to counts with",
       {"--add", dir.file("good.counts") + "," + dir.file("plain.counts")}, 1, "holds no molecules"},
      {"--tag with --add", {"--add", dir.file("good.counts"), "--tag", "8:4"}, 2, "--tag"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.argv;
    ProcessResult r;
    if (args[0] == "--add") {
      args.insert(args.end(), {"--out", dir.file("sum.counts")});
      r = cellCounts(args);
      EXPECT_FALSE(std::filesystem::exists(dir.file("sum.counts"))) << c.what;
    } else {
      r = demux(dir.file("x.sam"), args);
    }
    EXPECT_EQ(r.exitStatus, c.status) << c.what << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << describe(r);
  }

  // The counts alone, as format version 1 held them: the file without
  // molecules with its version and header checksum rewritten.
  std::string v1 = readFile(dir.file("plain.counts"));
  ASSERT_GT(v1.size(), 4096u);
  const uint32_t one = 1;
  std::memcpy(&v1[8], &one, 4);
  std::fill(v1.begin() + 92, v1.begin() + 128, '\0');
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(v1.data()), 88));
  std::memcpy(&v1[88], &crc, 4);
  writeFile(dir.file("v1.counts"), v1);
  const ProcessResult old = demux(dir.file("old.sam"), {"--cell-counts", dir.file("v1.counts"), "--stats",
                                                         dir.file("old.json")});
  ASSERT_EQ(old.exitStatus, 0) << describe(old);
  const ProcessResult off = demux(dir.file("off.sam"), {"--no-molecules"});
  ASSERT_EQ(off.exitStatus, 0) << describe(off);
  EXPECT_TRUE(body(readFile(dir.file("old.sam"))) == body(readFile(dir.file("off.sam"))));
  EXPECT_EQ(nlohmann::json::parse(readFile(dir.file("old.json")))["cell_counts"]["molecules"], nullptr);
  // A version-1 file added up is written as the current version, without molecules.
  const ProcessResult added = cellCounts({"--add", dir.file("v1.counts"), "--out", dir.file("re.counts")});
  ASSERT_EQ(added.exitStatus, 0) << describe(added);
  EXPECT_TRUE(readFile(dir.file("re.counts")) == readFile(dir.file("plain.counts")));
}

// tessel cell-counts takes its lists and --max-reads as tessel demux does:
// an empty file name in a list is named, not dropped; a count is decimal.
TEST_F(PosteriorProgramTest, CellCountsTakesTheSharedOptionsAsDemuxDoes) {
  struct Case {
    std::vector<std::string> read1, barcode, out, extra;
    std::string firstLine;
  };
  const std::string r1 = dir.file("r1_0.fq.gz");
  const std::vector<std::string> barcode = {"--barcode", "0:8"};
  const std::vector<std::string> out = {"--out", dir.file("c.counts")};
  const std::vector<Case> cases = {
      {{"--read1", r1 + ","}, barcode, out, {},
       "tessel cell-counts: --read1: empty file name in the list '" + r1 + ",' (element 2)"},
      {{"--read1", r1, "--read1", "," + r1}, barcode, out, {},
       "tessel cell-counts: --read1: empty file name in the list '," + r1 + "' (element 2)"},
      {{"--read1", r1}, barcode, out, {"--max-reads", "-1"},
       "tessel cell-counts: --max-reads: expected a count of pairs from 0 to 9223372036854775807, got '-1'"},
      {{"--read1", r1}, {"--barcode", "0:17"}, out, {},
       "tessel cell-counts: --barcode: the length must be from 1 to 16 (the bases a barcode code holds), got '0:17'"},
      {{"--read1", r1}, barcode, {"--out", ""}, {}, "tessel cell-counts: --out: empty file name"},
      {{"--read1", "-,-"}, barcode, out, {},
       "tessel cell-counts: standard input ('-') is given more than once, but it can be read once: give it for "
       "one read file"},
      {{"--add", dir.file("a.counts") + ","}, {}, out, {},
       "tessel cell-counts: --add: empty file name in the list '" + dir.file("a.counts") + ",' (element 2)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.read1;
    for (const auto* part : {&c.barcode, &c.out, &c.extra}) args.insert(args.end(), part->begin(), part->end());
    args.insert(args.end(), {"--matrix", dir.file("m.h5")});
    const ProcessResult r = cellCounts(args);
    EXPECT_EQ(r.exitStatus, 2) << describe(r);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.counts")));
  }
  // "010" is ten records, as for tessel demux (not eight, as C's octal would have it).
  const ProcessResult r = cellCounts({"--read1", r1, "--matrix", dir.file("m.h5"), "--barcode", "0:8",
                                      "--max-reads", "010", "--out", dir.file("c.counts")});
  EXPECT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_EQ(r.err.rfind("tessel cell-counts: 10 pairs, ", 0), 0u) << r.err;
}

// A command run by the shell: standard input and output redirected.
ProcessResult shell(const std::string& command) {
  return runProcess({"/bin/sh", "-c", command}, kWatchdogSeconds);
}

// "-" is standard input for read 1 where it is read once (with --cell-counts;
// tessel cell-counts), and standard output for the counts file: the same
// bytes as the files.
TEST_F(PosteriorProgramTest, StandardInputAndOutputWhereTheUsageSays) {
  const std::string tessel = tesselBinary(), m = dir.file("m.h5");
  const std::string r1 = dir.file("r1_0.fq.gz"), r2 = dir.file("r2_0.fq.gz");
  ASSERT_EQ(cellCounts({"--read1", r1, "--matrix", m, "--barcode", "0:8", "--out", dir.file("file.counts")}).exitStatus, 0);
  ProcessResult r = shell("exec '" + tessel + "' cell-counts --read1 - --matrix '" + m + "' --barcode 0:8 --out - < '" +
                          r1 + "'");
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_TRUE(r.out == readFile(dir.file("file.counts")));
  EXPECT_NE(r.err.find(" cells in standard output, "), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists("-"));

  const std::vector<std::string> common = {"--matrix", m, "--barcode", "0:8", "--tag", "8:4", "--correction",
                                           "posterior", "--cell-counts", dir.file("file.counts"),
                                           "--read-group", "S1"};
  std::vector<std::string> argv = {tessel, "demux", "--read1", r1, "--read2", r2, "--out", dir.file("file.sam")};
  argv.insert(argv.end(), common.begin(), common.end());
  r = runProcess(argv, kWatchdogSeconds);
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  std::string command = "exec '" + tessel + "' demux --read1 - --read2 '" + r2 + "' --out '" + dir.file("piped.sam") + "'";
  for (const std::string& arg : common) command += " '" + arg + "'";
  r = shell("gzip -dc '" + r1 + "' | " + command);
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_TRUE(body(readFile(dir.file("piped.sam"))) == body(readFile(dir.file("file.sam"))));
}

// A file counted twice (listed twice, or through a link) is refused, exit
// status 1, and no counts file is written.
TEST_F(PosteriorProgramTest, CellCountsRefusesAFileGivenTwice) {
  const std::string r1 = dir.file("r1_0.fq.gz"), counts = dir.file("a.counts");
  ASSERT_EQ(cellCounts({"--read1", r1, "--matrix", dir.file("m.h5"), "--barcode", "0:8", "--out", counts}).exitStatus, 0);
  ASSERT_EQ(link(counts.c_str(), dir.file("hard.counts").c_str()), 0);
  ASSERT_EQ(symlink(r1.c_str(), dir.file("soft.fq.gz").c_str()), 0);
  const std::string advice = "; a file given twice would be read twice: give each file once";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--add", counts + "," + counts}, "cell-counts file '" + counts + "' is the same file as the cell-counts file '" + counts + "'"},
      {{"--add", counts, "--add", dir.file("hard.counts")},
       "cell-counts file '" + dir.file("hard.counts") + "' is the same file as the cell-counts file '" + counts + "'"},
      {{"--read1", r1 + "," + dir.file("soft.fq.gz"), "--matrix", dir.file("m.h5"), "--barcode", "0:8"},
       "read 1 file '" + dir.file("soft.fq.gz") + "' is the same file as the read 1 file '" + r1 + "'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", dir.file("sum.counts")});
    const ProcessResult r = cellCounts(args);
    EXPECT_EQ(r.exitStatus, 1) << describe(r);
    EXPECT_EQ(r.err, "tessel: " + c.message + advice + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("sum.counts")));
  }
}

}  // namespace
