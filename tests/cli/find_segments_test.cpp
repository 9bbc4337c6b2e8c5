// `tessel find-segments` as a user runs it, on the benchmarks' generated
// reads: the barcode at 0:16 and moved to 12:16 are found, the tag after
// them; the index file gives what the matrix gives; reads of another chip
// end with the message that no barcode segment was found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matrix_generator.h"
#include "process_support.h"
#include "read_generator.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 60;

#ifdef TESSEL_BINARY
const std::string kBinary = TESSEL_BINARY;
#else
// Stays empty when the build defines no TESSEL_BINARY; SetUp takes that as the sign to skip.
const std::string kBinary;
#endif

// The last line that has text, without its newline. Trailing newlines are passed over first: in
// "a\nbc\n" the last other character is at 3 and the newline before it at 1, so the two characters
// from 2 on, "bc", come back. Empty text, or newlines alone, gives an empty string.
std::string lastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return std::string();
  const size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

class FindSegmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kBinary.empty()) GTEST_SKIP() << "the tessel binary is not built";
    synthetic::MatrixParams chip;
    // 300 x 300 cells. The seed must differ from the one in ReadsOfAnotherChipFindNothing, or the
    // two chips would share their barcodes.
    chip.side = 300;
    chip.seed = 7;
    synthetic::writeMatrix(chip, dir.file("m.h5"));
  }

  // The reads take their barcodes from the file `matrix`, so the caller chooses which chip they
  // belong to; `prefix` keeps the sets of one test apart.
  void writeReads(uint32_t barcodeStart, const std::string& matrix, const std::string& prefix) {
    synthetic::ReadParams reads;
    reads.pairs = 20000;
    reads.seed = 3;
    reads.barcodeStart = barcodeStart;
    synthetic::writeReads(reads, synthetic::readMatrixCodes(matrix), dir.file(prefix + "_R1.fq.gz"),
                          dir.file(prefix + "_R2.fq.gz"));
  }

  // `chip` is the option pair naming the source, --matrix or --index with its path. The exit
  // status is left to the caller, since some tests expect a failure.
  ProcessResult find(const std::vector<std::string>& chip, const std::string& read1,
                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kBinary, "find-segments", "--read1", read1, "--threads", "2"};
    argv.insert(argv.end(), chip.begin(), chip.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, kWatchdogSeconds);
  }

  TempDir dir;
};

TEST_F(FindSegmentsTest, FindsTheBarcodeWhereverItSits) {
  struct Case {
    uint32_t start;
    // The last line expected: the tag starts where the barcode ends and takes the rest of the
    // read, so a barcode at 12 gives 12 + 16 = 28 and 50 - 28 = 22.
    const char* options;
    const char* best;  // the first candidate's line, to its share
  };
  // Read 1 of the generator: the barcode, then 10 tag bases and random bases
  // to 50 bases (22 after a barcode at 12).
  for (const Case& c : {Case{0, "--barcode 0:16 --tag 16:34", "  0:16    "},
                        Case{12, "--barcode 12:16 --tag 28:22", "  12:16   "}}) {
    SCOPED_TRACE(c.start);
    writeReads(c.start, dir.file("m.h5"), "s" + std::to_string(c.start));
    const ProcessResult r = find({"--matrix", dir.file("m.h5")}, dir.file("s" + std::to_string(c.start) + "_R1.fq.gz"));
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    EXPECT_EQ(lastLine(r.out), c.options) << r.out;
    // 70 % of the generator's barcodes are exact.
    const std::string heading = "share of records hit:\n";
    const size_t first = r.out.find(heading);
    ASSERT_NE(first, std::string::npos) << r.out;
    // The first line under the heading, up to its newline: the candidate listed first.
    const std::string line = r.out.substr(first + heading.size(), r.out.find('\n', first + heading.size()) - first - heading.size());
    ASSERT_EQ(line.rfind(c.best, 0), 0u) << r.out;
    // The prefix has to be cut off before parsing, or stod would read the segment's start as the
    // share; it skips leading blanks and stops after the number.
    const double share = std::stod(line.substr(std::string(c.best).size()));
    // Three points either side of 70 %: between 13400 and 14600 of the 20000 records.
    EXPECT_GT(share, 67.0) << line;
    EXPECT_LT(share, 73.0) << line;
    EXPECT_NE(r.out.find(": 20000 records (the shortest 50 bases)"), std::string::npos) << r.out;
  }
}

TEST_F(FindSegmentsTest, TheIndexFileAndFewerRecordsAndOneLength) {
  writeReads(0, dir.file("m.h5"), "s");
  const ProcessResult built = runProcess({kBinary, "index", "--matrix", dir.file("m.h5"), "--out", dir.file("m.idx")},
                                         kWatchdogSeconds);
  ASSERT_EQ(built.exitStatus, 0) << describe(built);
  // 3000 is below the 20000 records written, so the count checked below shows that the limit took
  // effect.
  const ProcessResult withMatrix = find({"--matrix", dir.file("m.h5")}, dir.file("s_R1.fq.gz"), {"--max-reads", "3000"});
  const ProcessResult withIndex = find({"--index", dir.file("m.idx")}, dir.file("s_R1.fq.gz"), {"--max-reads", "3000"});
  ASSERT_EQ(withMatrix.exitStatus, 0) << describe(withMatrix);
  ASSERT_EQ(withIndex.exitStatus, 0) << describe(withIndex);
  EXPECT_NE(withMatrix.out.find(": 3000 records"), std::string::npos) << withMatrix.out;
  // The same candidates and shares.
  // The candidates' lines, up to the options (whose line carries the time taken).
  const auto candidates = [](const std::string& out) {
    // If this heading is absent, begin is npos and substr throws, so two outputs without
    // candidates cannot pass as equal.
    const size_t begin = out.find("\nBarcode segments");
    return out.substr(begin, out.find("\nOptions") - begin);
  };
  EXPECT_EQ(candidates(withIndex.out), candidates(withMatrix.out));
  const ProcessResult fixed = find({"--matrix", dir.file("m.h5")}, dir.file("s_R1.fq.gz"), {"--barcode-length", "16"});
  ASSERT_EQ(fixed.exitStatus, 0) << describe(fixed);
  // Segments print as start:length, so this text would be a candidate of 15 bases; the space keeps
  // longer numbers from matching.
  EXPECT_EQ(fixed.out.find(":15 "), std::string::npos) << fixed.out;
  EXPECT_EQ(lastLine(fixed.out), "--barcode 0:16 --tag 16:34");
}

TEST_F(FindSegmentsTest, ReadsOfAnotherChipFindNothing) {
  synthetic::MatrixParams other;
  other.side = 300;
  other.seed = 99;
  synthetic::writeMatrix(other, dir.file("other.h5"));
  // Reads of the other chip, searched for below with the fixture's matrix.
  writeReads(0, dir.file("other.h5"), "o");
  const ProcessResult r = find({"--matrix", dir.file("m.h5")}, dir.file("o_R1.fq.gz"));
  EXPECT_EQ(r.exitStatus, 1) << describe(r);
  EXPECT_NE(r.err.find("tessel: no barcode segment of 8 to 16 bases found in the records of '" + dir.file("o_R1.fq.gz") + "'"),
            std::string::npos)
      << r.err;
  const ProcessResult missing = find({"--matrix", dir.file("m.h5")}, dir.file("none.fq.gz"));
  EXPECT_EQ(missing.exitStatus, 1) << describe(missing);
  EXPECT_NE(missing.err.find("cannot open read 1 file '" + dir.file("none.fq.gz") + "'"), std::string::npos) << missing.err;
  // The reads file exists here, so the absent chip option alone is at fault: exit status 2, where
  // the failed runs above give 1.
  const ProcessResult noChip = runProcess({kBinary, "find-segments", "--read1", dir.file("o_R1.fq.gz")}, kWatchdogSeconds);
  EXPECT_EQ(noChip.exitStatus, 2) << describe(noChip);
}

}  // namespace
