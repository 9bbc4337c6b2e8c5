// Faults the outside world brings: paths that are not files, empty and random
// files, a huge single-line record, NUL bytes, read files and matrices cut
// short, and many failing runs in one process. Every case ends in the
// specified result or in a clear error; a failed run reports no success and
// leaves the earlier output and the directory as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "demux/barcode_codec.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

const std::string kIndexLines = "x:2 y:3 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n";

std::string report(int total, int clean, int single, int misses) {
  return kIndexLines + "Total number of reads: " + std::to_string(total) + "\nClean hits: " +
         std::to_string(clean) + "\nSingle Error hits: " + std::to_string(single) + "\nMisses: " +
         std::to_string(misses) + "\nTotal hits: " + std::to_string(clean + single) +
         "\ndone!\n closing files.\nDemultiplexing completed.\n";
}

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Resident memory of this process in bytes.
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSmallMatrix(dir.file("m.h5"));
    // Three hits: ACGT at x1 y0, GGGG at x0 y0, CCCC at x0 y1.
    writeFile(dir.file("r1.fq"), fastq({{"a", "ACGTTT", "IIIIII"}, {"b", "GGGGAA", "IIIIII"},
                                        {"c", "CCCCAA", "IIIIII"}}));
    writeFile(dir.file("r2.fq"), read2Text);
    args.read1 = dir.file("r1.fq");
    args.read2 = dir.file("r2.fq");
    args.matrix = dir.file("m.h5");
    args.out = dir.file("out.fq.gz");
    writeFile(args.out, "earlier output");
  }

  // Writes a fixture file into the test directory; returns its path.
  std::string fixture(const std::string& name, const std::string& bytes) {
    writeFile(dir.file(name), bytes);
    return dir.file(name);
  }

  // The run failed with a message starting with `prefix`, printed no success
  // and left the earlier output and the directory untouched.
  void expectCleanFailure(const RunArgs& a, const std::string& prefix) {
    const std::vector<std::string> before = dir.entries();
    const RunOutcome r = runCaptured(a);
    EXPECT_EQ(r.error.substr(0, prefix.size()), prefix) << r.error;
    EXPECT_NE(r.errorKind, "other");
    EXPECT_EQ(r.console.find("Total number of reads"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Demultiplexing completed."), std::string::npos);
    EXPECT_EQ(readFile(dir.file("out.fq.gz")), "earlier output");
    EXPECT_EQ(dir.entries(), before);
  }

  const std::string read2Text =
      fastq({{"q1", "TT", "AB"}, {"q2", "GG", "CD"}, {"q3", "AA", "EF"}});
  const std::string fullOutput =
      "@ACGT_TT#q1:x1:y0\nTT\n+\nAB\n@GGGG_AA#q2:x0:y0\nGG\n+\nCD\n@CCCC_AA#q3:x0:y1\nAA\n+\nEF\n";
  TempDir dir;
  RunArgs args;
};

TEST_F(FaultInjectionTest, PathsThatAreDirectories) {
  TempDir other;
  const struct {
    const char* role;
    std::string message;
  } cases[] = {
      {"read1", "cannot open read 1 file '" + other.path() + "': Is a directory"},
      {"matrix", "cannot read barcode-position matrix '" + other.path() + "': Is a directory"},
      {"out", "cannot open output file '" + other.path() + "': Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    RunArgs a = args;
    if (std::string(c.role) == "read1") a.read1 = other.path();
    if (std::string(c.role) == "matrix") a.matrix = other.path();
    if (std::string(c.role) == "out") a.out = other.path();
    expectCleanFailure(a, c.message);
    EXPECT_TRUE(other.entries().empty());
  }
}

TEST_F(FaultInjectionTest, EmptyReadFiles) {
  const std::string empty = fixture("empty.fq", "");
  const std::string emptyGz = fixture("empty.fq.gz", gzipBytes(""));
  for (const std::string& read1 : {empty, emptyGz}) {
    SCOPED_TRACE(read1);
    for (const std::string& read2 : {empty, args.read2}) {
      RunArgs a = args;
      a.read1 = read1;
      a.read2 = read2;
      writeFile(a.out, "earlier output");
      const RunOutcome r = runCaptured(a);
      ASSERT_EQ(r.error, "");
      EXPECT_EQ(r.console, report(0, 0, 0, 0));
      EXPECT_EQ(readGzip(a.out), "");
    }
  }
  writeFile(args.out, "earlier output");
  for (const std::string& read2 : {empty, emptyGz}) {
    RunArgs a = args;
    a.read2 = read2;
    expectCleanFailure(a, "read 2 file '" + read2 + "', record 1: read 2 has fewer records than read 1");
  }
}

TEST_F(FaultInjectionTest, EmptyMatrixFile) {
  RunArgs a = args;
  a.matrix = fixture("empty.h5", "");
  expectCleanFailure(a, "cannot read barcode-position matrix '" + a.matrix +
                            "': not an HDF5 file or not readable");
}

TEST_F(FaultInjectionTest, RandomBinaryBytes) {
  std::string noHeader = randomBytes(1 << 16, 7);
  for (char& b : noHeader) {
    if (b == '@' || b == '>') b = 'x';
  }
  noHeader[0] = 'x';  // not the gzip magic
  std::string gzipMagic = randomBytes(1 << 16, 11);
  gzipMagic[0] = '\x1f';
  gzipMagic[1] = '\x8b';
  const std::string noHeaderPath = fixture("noheader.bin", noHeader);
  const std::string gzipMagicPath = fixture("magic.bin", gzipMagic);
  const std::string randomPath = fixture("random.bin", randomBytes(1 << 16, 13));

  {  // No header byte anywhere: read 1 holds no record, which is a clean end.
    RunArgs a = args;
    a.read1 = noHeaderPath;
    const RunOutcome r = runCaptured(a);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.console, report(0, 0, 0, 0));
    EXPECT_EQ(readGzip(a.out), "");
  }
  writeFile(args.out, "earlier output");
  {
    RunArgs a = args;
    a.read2 = noHeaderPath;
    expectCleanFailure(a, "read 2 file '" + noHeaderPath +
                              "', record 1: read 2 has fewer records than read 1");
  }
  for (bool asRead1 : {true, false}) {  // gzip magic, then garbage: a source error
    RunArgs a = args;
    (asRead1 ? a.read1 : a.read2) = gzipMagicPath;
    expectCleanFailure(a, std::string(asRead1 ? "read 1" : "read 2") + " file '" + gzipMagicPath +
                              "', record 1: read error");
  }
  {
    RunArgs a = args;
    a.matrix = randomPath;
    expectCleanFailure(a, "cannot read barcode-position matrix '" + randomPath +
                              "': not an HDF5 file or not readable");
  }
  // Unfiltered random bytes as read 1 hold a header byte every 128 bytes or
  // so, and so records of random text. With 1-base barcodes most of them are
  // hits (C exactly, any byte but T, G and C as CAAA with bit 0 inverted).
  std::string read2;
  for (int i = 0; i < 2000; ++i) read2 += "@q" + std::to_string(i) + "\nACGT\n+\nIIII\n";
  args.read2 = fixture("many2.fq", read2);
  int succeeded = 0;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    RunArgs a = args;
    a.read1 = fixture("r1.bin", randomBytes(1 << 14, seed));
    a.bcLength = 1;
    a.tagStart = 0;
    writeFile(a.out, "earlier output");
    const std::vector<std::string> before = dir.entries();
    const RunOutcome r = runCaptured(a);
    ASSERT_NE(r.errorKind, "other");
    EXPECT_EQ(dir.entries(), before);
    if (!r.error.empty()) {
      EXPECT_EQ(r.error.substr(0, 13 + a.read1.size()), "read 1 file '" + a.read1) << r.error;
      EXPECT_EQ(readFile(a.out), "earlier output");
      EXPECT_EQ(r.console.find("Total number of reads"), std::string::npos);
      continue;
    }
    ++succeeded;
    int total = -1, clean = -1, single = -1, misses = -1;
    ASSERT_EQ(std::sscanf(r.console.c_str() + kIndexLines.size(),
                          "Total number of reads: %d\nClean hits: %d\nSingle Error hits: %d\nMisses: %d",
                          &total, &clean, &single, &misses), 4) << r.console;
    EXPECT_GT(total, 0);
    EXPECT_EQ(total, clean + single + misses);
    EXPECT_EQ(r.console, report(total, clean, single, misses));
    std::istringstream out(readGzip(a.out));
    std::string header, sequence, plus, quality;
    int records = 0;
    while (std::getline(out, header) && std::getline(out, sequence) && std::getline(out, plus) &&
           std::getline(out, quality)) {
      ASSERT_GT(header.size(), 9u);
      EXPECT_EQ(header[0], '@');
      EXPECT_EQ(header.substr(header.size() - 6), ":x0:y2");  // CAAA's cell
      EXPECT_NE(header.find("#q"), std::string::npos);
      EXPECT_EQ(sequence + plus + quality, "ACGT+IIII");
      ++records;
    }
    EXPECT_EQ(records, clean + single);
  }
  EXPECT_GT(succeeded, 0);
}

TEST_F(FaultInjectionTest, FiftyMegabyteSingleLineSequence) {
  const size_t big = 50u << 20;
  const std::string longSeq = "ACGT" + std::string(big, 'T');
  const std::string longQual(longSeq.size(), 'I');

  {  // Read 1 of one 50 MB line, FASTQ and gzip.
    writeGzip(dir.file("long1.fq.gz"), fastq({{"a", longSeq, longQual}, {"b", "GGGGAA", "IIIIII"}}));
    RunArgs a = args;
    a.read1 = dir.file("long1.fq.gz");
    const RunOutcome r = runCaptured(a);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.console, report(2, 2, 0, 0));
    EXPECT_EQ(readGzip(a.out), "@ACGT_TT#q1:x1:y0\nTT\n+\nAB\n@GGGG_AA#q2:x0:y0\nGG\n+\nCD\n");
  }
  {  // Read 1 FASTA, one line without a line end; the tag runs to its end.
    writeFile(dir.file("long1.fa"), ">a\n" + longSeq);
    RunArgs a = args;
    a.read1 = dir.file("long1.fa");
    a.tagLength = -1;
    const RunOutcome r = runCaptured(a);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.console, report(1, 1, 0, 0));
    EXPECT_TRUE(readGzip(a.out) == "@ACGT_" + longSeq.substr(4) + "#q1:x1:y0\nTT\n+\nAB\n");
  }
  {  // Read 2 of one 50 MB sequence and quality: written whole.
    writeFile(dir.file("long2.fq"), fastq({{"q1", longSeq, longQual}}));
    RunArgs a = args;
    a.read2 = dir.file("long2.fq");
    a.maxReads = 1;
    const RunOutcome r = runCaptured(a);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.console, report(1, 1, 0, 0));
    const std::string out = readGzip(a.out);
    EXPECT_TRUE(out == "@ACGT_TT#q1:x1:y0\n" + longSeq + "\n+\n" + longQual + "\n") << out.size();
  }
}

TEST_F(FaultInjectionTest, NulBytesInNames) {
  using namespace std::string_literals;
  writeFile(args.read1, "@a\0b x\0y\nACGTTT\n+\nIIIIII\n@\0\nGGGGAA\n+\nIIIIII\n"s);
  writeFile(args.read2, "@q\0\0x c\0\nTT\n+\nAB\n@\0q2\nGG\n+\nCD\n"s);
  const RunOutcome r = runCaptured(args);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.console, report(2, 2, 0, 0));
  EXPECT_EQ(readGzip(args.out), "@ACGT_TT#q\0\0x:x1:y0\nTT\n+\nAB\n@GGGG_AA#\0q2:x0:y0\nGG\n+\nCD\n"s);
}

TEST_F(FaultInjectionTest, Read2CutInsideItsLastRecord) {
  const std::string keep = fastq({{"q1", "TT", "AB"}, {"q2", "GG", "CD"}});
  const std::string read2 = dir.file("cut2.fq");
  const std::string fewer = "read 2 file '" + read2 + "', record 3: read 2 has fewer records than read 1";
  const std::string fasta = "read 2 file '" + read2 + "', record 3: the record has no quality line";
  const std::string malformed = "read 2 file '" + read2 + "', record 3: malformed FASTQ";
  const struct {
    std::string tail;     // what is left of the third record
    std::string message;  // empty: the run succeeds
  } cases[] = {
      {"", fewer},          {"@", fewer},           {"@q3", fasta},  {"@q3\n", fasta},
      {"@q3\nA", fasta},    {"@q3\nAA\n", fasta},   {"@q3\nAA\n+", malformed},
      {"@q3\nAA\n+\n", malformed}, {"@q3\nAA\n+\nE", malformed}, {"@q3\nAA\n+\nEF", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("tail: " + c.tail);
    writeFile(read2, keep + c.tail);
    RunArgs a = args;
    a.read2 = read2;
    if (!c.message.empty()) {
      expectCleanFailure(a, c.message);
      continue;
    }
    const RunOutcome r = runCaptured(a);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(readGzip(a.out), fullOutput);
    writeFile(args.out, "earlier output");
  }
}

// A matrix of 64 x 64 x 1 distinct codes, cut at several places.
TEST_F(FaultInjectionTest, MatrixFileCutShort) {
  std::vector<uint32_t> cells(64 * 64);
  for (size_t k = 0; k < cells.size(); ++k) cells[k] = static_cast<uint32_t>(k * 2654435761u + 1);
  writeMatrix(dir.file("whole.h5"), {64, 64, 1}, cells);
  const std::string whole = readFile(dir.file("whole.h5"));
  ASSERT_GT(whole.size(), 4 * cells.size());
  for (size_t cut : {size_t{8}, whole.size() / 10, whole.size() / 2, whole.size() * 9 / 10,
                     whole.size() - 1}) {
    SCOPED_TRACE(cut);
    RunArgs a = args;
    a.matrix = fixture("cut.h5", whole.substr(0, cut));
    expectCleanFailure(a, "cannot read barcode-position matrix '" + a.matrix + "': ");
  }
}

// The first runs fill the caches of the allocator and of HDF5; after them,
// a thousand failing runs must give back every descriptor and all memory.
TEST_F(FaultInjectionTest, ThousandFailingRunsGiveEverythingBack) {
  // A matrix large enough that keeping its index or cells would show: 256 KiB.
  std::vector<uint32_t> cells(256 * 256);
  for (size_t k = 0; k < cells.size(); ++k) cells[k] = static_cast<uint32_t>(k * 2654435761u + 1);
  cells[0] = seq_to_int("ACGT");
  writeMatrix(dir.file("big.h5"), {256, 256, 1}, cells);
  const std::string whole = readFile(dir.file("big.h5"));
  const std::string cutMatrix = fixture("cut.h5", whole.substr(0, whole.size() / 2));
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "@r" + std::to_string(i) + "\nACGTTTGGCCAATT\n+\nIIIIIIIIIIIIII\n";
  const std::string gz = gzipBytes(many);
  std::string flipped = gz;
  flipped[gz.size() / 2] ^= 0x55;
  const std::string manyPath = fixture("many.fq", many);
  const std::string flippedPath = fixture("flipped.gz", flipped);
  const std::string fastaPath = fixture("r2.fa", ">q1\nTT\n");

  auto failingRun = [&](int i) {
    RunArgs a = args;
    a.matrix = dir.file("big.h5");
    a.read1 = manyPath;
    a.read2 = manyPath;
    switch (i % 10) {
      case 0: a.matrix = dir.file("missing.h5"); break;
      case 1: a.matrix = cutMatrix; break;
      case 2: a.matrix = manyPath; break;                  // not HDF5
      case 3: a.bcStart = 99; break;                       // after the index was built
      case 4: a.out = "/dev/full"; break;                  // fails when the output is closed
      case 5: a.read1 = flippedPath; break;                // corrupt deflate data
      case 6: a.read2 = args.read2; break;                 // read 2 shorter
      case 7: a.read2 = fastaPath; break;                  // read 2 not FASTQ
      case 8: a.out = dir.file("missing/out.gz"); break;   // no such directory
      case 9: a.out = manyPath; break;                     // output onto an input
    }
    const RunOutcome r = runCaptured(a);
    if (r.error.empty() || r.errorKind == "other") ADD_FAILURE() << "run " << i << ": " << r.error;
  };

  for (int i = 0; i < 50; ++i) failingRun(i);
  const std::vector<std::string> before = dir.entries();
  const int descriptors = openDescriptorCount();
  const long resident = residentBytes();
  for (int i = 0; i < 1000; ++i) failingRun(i);
  EXPECT_EQ(openDescriptorCount(), descriptors);
  EXPECT_EQ(dir.entries(), before);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory in quarantine, so resident memory
  // grows by design; its leak checker covers this build instead.
#else
  EXPECT_LT(residentBytes() - resident, 4L << 20) << "resident memory grew from " << resident;
#endif
  EXPECT_EQ(readFile(args.out), "earlier output");
}

}  // namespace
