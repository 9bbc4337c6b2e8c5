/*
 * Runs the whole demultiplexing on small files and compares the console text and the decompressed
 * output exactly. The RunTest fixture writes a matrix and two read files and fills args; a test
 * then changes files or arguments, calls run() and reads the result with output(). Records of the
 * two read files are paired by position: read 1 supplies barcode and tag, read 2 the name, bases
 * and qualities that are written.
 */
#include "demux/run_demultiplex.h"

#include <gtest/gtest.h>

#include "demux/barcode_codec.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

// Of the six pairs in SetUp, a and e are clean hits, b and f single-error hits, c and d misses.
const char* kFullReport =
    "x:2 y:3 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n"
    "Total number of reads: 6\nClean hits: 2\nSingle Error hits: 2\nMisses: 2\nTotal hits: 4\n"
    "done!\n closing files.\nDemultiplexing completed.\n";

// Builds the console text of a successful run on the fixture's matrix; total hits is computed as
// clean + single, while the number of reads is passed separately.
std::string report(int total, int clean, int single, int misses) {
  return "x:2 y:3 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n"
         "Total number of reads: " + std::to_string(total) + "\nClean hits: " + std::to_string(clean) +
         "\nSingle Error hits: " + std::to_string(single) + "\nMisses: " + std::to_string(misses) +
         "\nTotal hits: " + std::to_string(clean + single) +
         "\ndone!\n closing files.\nDemultiplexing completed.\n";
}

// GoogleTest constructs a new fixture for each test, so changes to args or to the files do not
// reach the next test.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSmallMatrix(dir.file("m.h5"));
    // Read 1: barcode of 4 at 0, tag of 2 at 4.
    read1Text = fastq({{"a", "ACGTTTCC", "IIIIIIII"},    // clean hit, x1 y0
                       {"b", "AAGTGAC", "IIIIIII"},      // ACGT with bit 2 inverted
                       {"c", "ATATCCGG", "IIIIIIII"},    // miss
                       {"d", "TTTTAA", "IIIIII"},        // ambiguous: miss
                       {"e", "GGGGCA", "IIIIII"},        // clean hit at cell 0: x0 y0
                       {"f", "AAAANN", "IIIIII"}});      // CAAA with bit 0 inverted: x0 y2
    // The lengths differ on purpose, down to the empty record q6, which must still come out as
    // four lines.
    read2Text = fastq({{"q1", "TTTT", "ABCD"}, {"q2", "GG", "EF"}, {"q3", "C", "G"},
                       {"q4", "A", "H"}, {"q5", "CCA", "IJK"}, {"q6", "", ""}});
    writeFile(dir.file("r1.fq"), read1Text);
    writeFile(dir.file("r2.fq"), read2Text);
    args.read1 = dir.file("r1.fq");
    args.read2 = dir.file("r2.fq");
    args.matrix = dir.file("m.h5");
    args.out = dir.file("out.fq.gz");
  }

  RunOutcome run() { return runCaptured(args); }
  std::string output() { return readGzip(args.out); }

  TempDir dir;
  RunArgs args;
  std::string read1Text, read2Text;
};

// A header joins barcode, tag, read 2 name and position. The barcode is the one read, not the one
// matched: q2 shows AAGT although it was found as ACGT. The misses q3 and q4 leave no record.
const char* kFullOutput =
    "@ACGT_TT#q1:x1:y0\nTTTT\n+\nABCD\n"
    "@AAGT_GA#q2:x1:y0\nGG\n+\nEF\n"
    "@GGGG_CA#q5:x0:y0\nCCA\n+\nIJK\n"
    "@AAAA_NN#q6:x0:y2\n\n+\n\n";

TEST_F(RunTest, WritesHitsAndReportsInOrder) {
  const RunOutcome r = run();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.console, kFullReport);
  EXPECT_EQ(output(), kFullOutput);
  // The output is the only new name, so no temporary file may remain.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.h5", "out.fq.gz", "r1.fq", "r2.fq"}));
}

TEST_F(RunTest, GzipInputsGiveTheSameRun) {
  writeGzip(dir.file("r1.fq.gz"), read1Text);
  writeGzip(dir.file("r2.fq.gz"), read2Text);
  args.read1 = dir.file("r1.fq.gz");
  args.read2 = dir.file("r2.fq.gz");
  const RunOutcome r = run();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.console, kFullReport);
  EXPECT_EQ(output(), kFullOutput);
}

TEST_F(RunTest, PairLimitsAndFileLengths) {
  // The limit counts pairs, not hits, and the run also ends without error when read 1 runs out
  // first: one record against six in read 2 reports one read.
  const struct {
    const char* label;
    int maxReads;
    std::string read1, read2;
    std::string console, output;
  } cases[] = {
      {"no pairs for 0", 0, read1Text, read2Text, report(0, 0, 0, 0), ""},
      {"no pairs for negative", -7, read1Text, read2Text, report(0, 0, 0, 0), ""},
      {"stops at maxReads", 2, read1Text, read2Text, report(2, 1, 1, 0),
       "@ACGT_TT#q1:x1:y0\nTTTT\n+\nABCD\n@AAGT_GA#q2:x1:y0\nGG\n+\nEF\n"},
      {"read 1 empty", 100, "", read2Text, report(0, 0, 0, 0), ""},
      {"read 2 longer", 100, fastq({{"a", "ACGTTT", "IIIIII"}}), read2Text, report(1, 1, 0, 0),
       "@ACGT_TT#q1:x1:y0\nTTTT\n+\nABCD\n"},
      {"fasta read 1", 100, ">a\nACGTTT\n>b\nGGGGAC\n", read2Text, report(2, 2, 0, 0),
       "@ACGT_TT#q1:x1:y0\nTTTT\n+\nABCD\n@GGGG_AC#q2:x0:y0\nGG\n+\nEF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both inputs are rewritten for each case, so no case depends on the one before.
    writeFile(dir.file("r1.fq"), c.read1);
    writeFile(dir.file("r2.fq"), c.read2);
    args.maxReads = c.maxReads;
    const RunOutcome r = run();
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(output(), c.output);
  }
}

TEST_F(RunTest, SegmentRule) {
  writeFile(dir.file("r1.fq"), fastq({{"a", "TTACGT", "IIIIII"}}));
  // The read TTACGT has 6 bases. A start of 6 is still valid and gives an empty segment, while 7
  // throws. A start of -1 turns into the largest size_t, hence the long number in its message.
  // With both starts out of range, the error names the barcode's 9 and not the tag's 12, so the
  // barcode is cut first.
  const struct {
    int bcStart, bcLength, tagStart, tagLength;
    std::string error, header;
  } cases[] = {
      {2, 4, 0, 2, "", "@ACGT_TT#q1:x1:y0"},
      {2, 100, 0, 2, "", "@ACGT_TT#q1:x1:y0"},   // clipped at the end
      {2, -1, 0, -3, "", "@ACGT_TTACGT#q1:x1:y0"},  // negative length: to the end
      {6, 4, 0, 2, "", ""},                        // empty barcode: a miss
      {2, 0, 0, 2, "", ""},
      {7, 4, 0, 2, "basic_string::substr: __pos (which is 7) > this->size() (which is 6)", ""},
      {2, 4, 12, 2, "basic_string::substr: __pos (which is 12) > this->size() (which is 6)", ""},
      {9, 4, 12, 2, "basic_string::substr: __pos (which is 9) > this->size() (which is 6)", ""},
      {-1, 4, 0, 2,
       "basic_string::substr: __pos (which is 18446744073709551615) > this->size() (which is 6)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bcStart) + "," + std::to_string(c.bcLength) + "," +
                 std::to_string(c.tagStart) + "," + std::to_string(c.tagLength));
    args.bcStart = c.bcStart;
    args.bcLength = c.bcLength;
    args.tagStart = c.tagStart;
    args.tagLength = c.tagLength;
    const RunOutcome r = run();
    EXPECT_EQ(r.error, c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(r.errorKind, "out_of_range");
      // The index is built before the first read is cut, so its lines are printed but no
      // statistics follow.
      EXPECT_EQ(r.console, "x:2 y:3 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n");
      continue;
    }
    const std::string out = output();
    // When nothing was written, find returns npos and substr yields the empty string, which
    // matches the empty header of the miss cases.
    EXPECT_EQ(out.substr(0, out.find('\n')), c.header);
  }
}

TEST_F(RunTest, CoordinatesAreDivided) {
  // Integer division drops the remainder: x 1 becomes 0 and y 2 becomes 1.
  args.coordDivisor = 2;
  ASSERT_EQ(run().error, "");
  EXPECT_EQ(output(),
            "@ACGT_TT#q1:x0:y0\nTTTT\n+\nABCD\n@AAGT_GA#q2:x0:y0\nGG\n+\nEF\n"
            "@GGGG_CA#q5:x0:y0\nCCA\n+\nIJK\n@AAAA_NN#q6:x0:y1\n\n+\n\n");
}

TEST_F(RunTest, LargeCoordinatesInDecimal) {
  // Cell k of a 65536 x 2 x 1 matrix: the last cell is x 65535, y 1.
  std::vector<uint32_t> cells(65536 * 2, 0);
  // The other cells stay 0 and hold no barcode, so ACGT has this one position.
  cells.back() = seq_to_int("ACGT");
  writeMatrix(dir.file("big.h5"), {65536, 2, 1}, cells);
  args.matrix = dir.file("big.h5");
  args.maxReads = 1;
  ASSERT_EQ(run().error, "");
  // x 65535 sets the top bit of the packed position, so it has to be unpacked as unsigned; a
  // signed shift would give -1.
  EXPECT_EQ(output(), "@ACGT_TT#q1:x65535:y1\nTTTT\n+\nABCD\n");
}

}  // namespace
