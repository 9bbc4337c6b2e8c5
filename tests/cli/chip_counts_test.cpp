// Chip counts: binning at the chip's edges, the file written, and the
// `tessel chip-counts` command on small output files, its errors included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/chip_counts.h"
#include "cli/chip_counts_command.h"
#include "demux/barcode_codec.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

using BinCounts = std::map<std::pair<uint32_t, uint32_t>, uint64_t>;

// Every non-empty bin of `counts`.
BinCounts nonEmptyBins(const ChipCounts& counts) {
  // Walks the whole grid through the public accessors, so a count that landed in a wrong bin shows
  // up as an extra entry instead of going unnoticed.
  BinCounts bins;
  for (uint32_t i = 0; i < counts.xBins(); ++i) {
    for (uint32_t j = 0; j < counts.yBins(); ++j) {
      if (counts.count(i, j) != 0) bins[{i, j}] = counts.count(i, j);
    }
  }
  return bins;
}

// A cell's bin is its coordinates divided by the bin size, rounded down, while the number of bins
// is rounded up. With 11 x 7 cells and size 5 there are 3 x 2 bins, and cell (10, 6) falls in the
// last, (2, 1). For 65536 rows and size 50 there are 1311 bins, and y 65535 falls in bin 1310.
TEST(ChipCountsTest, CellsLandInTheirBinsUpToTheChipsEdges) {
  struct Case {
    const char* what;
    uint32_t x, y, b;
    std::vector<std::pair<uint32_t, uint32_t>> cells;
    uint32_t xBins, yBins;
    BinCounts expected;
  };
  const std::vector<Case> cases = {
      {"extents divisible by the bin size", 10, 10, 5, {{0, 0}, {4, 4}, {5, 4}, {4, 5}, {9, 9}, {9, 9}}, 2, 2,
       {{{0, 0}, 2}, {{1, 0}, 1}, {{0, 1}, 1}, {{1, 1}, 2}}},
      {"last bins cut at the extents", 11, 7, 5, {{10, 6}, {10, 0}, {0, 6}, {5, 5}}, 3, 2,
       {{{2, 1}, 1}, {{2, 0}, 1}, {{0, 1}, 1}, {{1, 1}, 1}}},
      {"bin larger than the chip", 3, 2, 50, {{0, 0}, {2, 1}, {1, 0}}, 1, 1, {{{0, 0}, 3}}},
      {"one cell per bin", 3, 2, 1, {{2, 1}, {0, 1}, {2, 1}}, 3, 2, {{{2, 1}, 2}, {{0, 1}, 1}}},
      {"largest coordinates", 65536, 65536, 4096, {{65535, 65535}, {0, 65535}, {65535, 0}}, 16, 16,
       {{{15, 15}, 1}, {{0, 15}, 1}, {{15, 0}, 1}}},
      {"one column", 1, 65536, 50, {{0, 65535}, {0, 0}}, 1, 1311, {{{0, 1310}, 1}, {{0, 0}, 1}}},
  };
  for (const Case& c : cases) {
    ChipCounts counts(c.x, c.y, c.b);
    // add takes the packed form of a cell, so x and y go through CoordPairToInt first.
    for (const auto& [x, y] : c.cells) counts.add(CoordPairToInt(x, y));
    EXPECT_EQ(counts.xBins(), c.xBins) << c.what;
    EXPECT_EQ(counts.yBins(), c.yBins) << c.what;
    EXPECT_EQ(nonEmptyBins(counts), c.expected) << c.what;
    // The total counts records, not distinct cells: a cell listed twice adds two.
    EXPECT_EQ(counts.total(), c.cells.size()) << c.what;
  }
}

// The limit is the chip's extent, not the last bin's reach. With size 5, x 11 divides to bin 2 and
// y 7 to bin 1, both of which exist, so a check on bin numbers alone would accept these cells.
TEST(ChipCountsTest, CellsOutsideTheChipAreRefused) {
  ChipCounts counts(11, 7, 5);
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{11, 0}, {0, 7}, {65535, 65535}}) {
    EXPECT_THROW(counts.add(CoordPairToInt(x, y)), std::out_of_range) << x << " " << y;
  }
  // A chip of no cells refuses even (0, 0).
  ChipCounts empty(0, 0, 50);
  EXPECT_THROW(empty.add(CoordPairToInt(0, 0)), std::out_of_range);
  // A refused cell must leave the total untouched.
  EXPECT_EQ(counts.total(), 0u);
  try {
    // EXPECT_THROW checks the type alone; catching the exception by hand lets the test compare its
    // message as well.
    counts.add(CoordPairToInt(11, 3));
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "cell x11 y3 lies outside the chip of 11 x 7 cells");
  }
}

TEST(ChipCountsTest, UnusableBinSizesAreRefusedWithTheSizeThatFits) {
  // Zero cannot divide a coordinate, so it is refused at construction.
  EXPECT_THROW(ChipCounts(10, 10, 0), std::invalid_argument);
  try {
    ChipCounts(65536, 65536, 1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    // 16 x 16 cells make 4096 x 4096 = 2^24 bins; 15 would make 4370^2.
    EXPECT_STREQ(e.what(),
                 "a bin size of 1 splits the chip of 65536 x 65536 cells into 4294967296 bins, more than "
                 "the 16777216 supported; use a bin size of at least 16");
  }
  // 4096 x 4096 is exactly the 16777216 bins supported, so the limit itself is allowed.
  EXPECT_NO_THROW(ChipCounts(65536, 65536, 16));
}

// Bins are added one by one: (0, 0) from `a` and (1, 1) from `b` share bin (0, 0), which ends at
// 2, while (6, 2) opens bin (1, 0) in `a`.
TEST(ChipCountsTest, MergeAddsCountsOfTheSameChip) {
  ChipCounts a(11, 7, 5);
  ChipCounts b(11, 7, 5);
  a.add(CoordPairToInt(0, 0));
  a.add(CoordPairToInt(10, 6));
  b.add(CoordPairToInt(1, 1));
  b.add(CoordPairToInt(6, 2));
  a.merge(b);
  EXPECT_EQ(nonEmptyBins(a), (BinCounts{{{0, 0}, 2}, {{1, 0}, 1}, {{2, 1}, 1}}));
  // All three mismatched chips also have 3 x 2 bins, as `a` does. Comparing the grids would
  // therefore let them through; the extents and the bin size must themselves be equal.
  EXPECT_THROW(a.merge(ChipCounts(11, 7, 4)), std::invalid_argument);
  EXPECT_THROW(a.merge(ChipCounts(11, 8, 5)), std::invalid_argument);
  EXPECT_THROW(a.merge(ChipCounts(12, 7, 5)), std::invalid_argument);
}

// Cells are added starting from the last bin, so the sorted rows cannot come from the order of
// insertion. Bin (0, 0) gets 2 from (0, 0) and (4, 4).
TEST(ChipCountsTest, FileListsNonEmptyBinsByXThenY) {
  TempDir dir;
  ChipCounts counts(11, 7, 5);
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
           {10, 6}, {0, 6}, {6, 0}, {0, 0}, {10, 6}, {4, 4}, {10, 0}}) {
    counts.add(CoordPairToInt(x, y));
  }
  const std::string path = dir.file("counts.tsv.gz");
  counts.write(path);
  // The two bytes that open a gzip stream, looked at in the raw file.
  EXPECT_EQ(readFile(path).substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(readGzip(path),
            "#bin_size\t5\n#x_extent\t11\n#y_extent\t7\nx_bin\ty_bin\tcount\n"
            "0\t0\t2\n0\t1\t1\n1\t0\t1\n2\t0\t1\n2\t1\t2\n");
  // Nothing but the finished file may stay in the directory, such as a temporary one.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"counts.tsv.gz"});

  // Writing to the same path again replaces the former content, and a chip without cells still
  // gives the header lines.
  ChipCounts(0, 0, 50).write(path);
  EXPECT_EQ(readGzip(path), "#bin_size\t50\n#x_extent\t0\n#y_extent\t0\nx_bin\ty_bin\tcount\n");
}

// Covers failures at two stages: a missing parent and a directory fail on opening, while /dev/full
// opens normally and reports a full device on writing. The messages differ accordingly, "cannot
// open" against "cannot write".
TEST(ChipCountsTest, FailedWritesNameTheFileAndLeaveNoneBehind) {
  TempDir dir;
  ChipCounts counts(11, 7, 5);
  counts.add(CoordPairToInt(1, 1));
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.file("no/dir/c.tsv.gz"),
       "cannot open chip counts file '" + dir.file("no/dir/c.tsv.gz") + "': No such file or directory"},
      {dir.path(), "cannot open chip counts file '" + dir.path() + "': Is a directory"},
      {"/dev/full", "cannot write chip counts file '/dev/full': No space left on device"},
  };
  for (const Case& c : cases) {
    try {
      counts.write(c.path);
      // Unlike FAIL, this does not return, so the remaining cases still run.
      ADD_FAILURE() << c.path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

// `tessel chip-counts` with these arguments, its exit status and console.
struct CommandOutcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command inside the test process with both console streams captured. `args` is taken by
// value because the command name is put in front and argv points into the strings.
CommandOutcome runCommand(std::vector<std::string> args) {
  args.insert(args.begin(), "chip-counts");
  std::vector<char*> argv;
  // The pointers stay valid because `args` is not changed after this loop.
  for (std::string& a : args) argv.push_back(a.data());
  // In this process, but never with --help: that closes standard output.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = runChipCountsCommand(static_cast<int>(argv.size()), argv.data());
  // Pushes out text still held in the C library's buffer before the capture is read.
  std::fflush(stdout);
  // Fetching the captured text also ends the capture and restores the stream.
  CommandOutcome outcome{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return outcome;
}

// Barcode ACGT, tag AC and name q are fixed; the suffix supplies the coordinates, so ":x3:y5"
// gives the header @ACGT_AC#q:x3:y5.
std::string taggedRecord(const std::string& cellSuffix) {
  return "@ACGT_AC#q" + cellSuffix + "\nTT\n+\nII\n";
}

// Gives each test a fresh directory with a matrix, m.h5, and an output file, out.fq.gz, whose five
// records agree with it.
class ChipCountsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As written by a run on a 7 x 2 x 3 matrix: x extent 7, y extent 6;
    // cell (x, y) is value y * 7 + x, and holds the barcode of its records.
    std::vector<uint32_t> cells(42, 0);
    // The four cells of the ACGT records below, as y * 7 + x: 5 * 7 + 3 = 38 is x3 y5.
    for (const int at : {0 * 7 + 0, 5 * 7 + 3, 1 * 7 + 4, 2 * 7 + 1}) cells[at] = seq_to_int("ACGT");
    cells[3 * 7 + 2] = seq_to_int("GGGG");
    writeMatrix(dir.file("m.h5"), {7, 2, 3}, cells);
    // The last header has a decoy ":x:y9" in its name and a comment after a space. Its cell is x2
    // y3, so the coordinates must be taken from the end of the name, before the comment.
    writeGzip(dir.file("out.fq.gz"), taggedRecord(":x0:y0") + taggedRecord(":x3:y5") +
                                         taggedRecord(":x4:y1") + taggedRecord(":x1:y2") +
                                         "@GGGG_AA#r:x:y9:x2:y3 comment\nAC\n+\nII\n");
  }
  TempDir dir;
};

// With size 3, x0 y0 and x1 y2 share bin (0, 0), x2 y3 goes to (0, 1), x4 y1 to (1, 0) and x3 y5
// to (1, 1). With or without the matrix the rows are the same; the x extent in the header differs,
// 7 against 5.
TEST_F(ChipCountsCommandTest, CountsTheHeadersOfAnOutputFile) {
  const std::string out = dir.file("c.tsv.gz");
  struct Case {
    std::vector<std::string> extra;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"--matrix", dir.file("m.h5"), "--bin-size", "3"},
       "#bin_size\t3\n#x_extent\t7\n#y_extent\t6\nx_bin\ty_bin\tcount\n0\t0\t2\n0\t1\t1\n1\t0\t1\n1\t1\t1\n"},
      // Without a matrix: the largest coordinates seen plus one (x 4, y 5).
      {{"--bin-size", "3"},
       "#bin_size\t3\n#x_extent\t5\n#y_extent\t6\nx_bin\ty_bin\tcount\n0\t0\t2\n0\t1\t1\n1\t0\t1\n1\t1\t1\n"},
      {{"--matrix", dir.file("m.h5")},
       "#bin_size\t50\n#x_extent\t7\n#y_extent\t6\nx_bin\ty_bin\tcount\n0\t0\t5\n"},
  };
  for (const Case& c : cases) {
    // The output path is reused, so each run must replace the file of the one before.
    std::vector<std::string> args = {"--in", dir.file("out.fq.gz"), "--out", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CommandOutcome r = runCommand(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readGzip(out), c.expected) << c.extra.size();
  }
}

// Feeds a real run's output to the command, so the headers one side writes and the other reads are
// checked together.
TEST_F(ChipCountsCommandTest, CountsMatchTheCellsOfARun) {
  writeSmallMatrix(dir.file("small.h5"));
  RunArgs run;
  run.read1 = dir.file("r1.fq");
  run.read2 = dir.file("r2.fq");
  run.matrix = dir.file("small.h5");
  run.out = dir.file("run.fq.gz");
  // Hits at x1 y0 (twice, once with one bit inverted), x0 y1 and x0 y2; TTTT
  // is ambiguous and AATA not on the chip.
  writeFile(run.read1, fastq({{"a", "ACGTTT", "IIIIII"}, {"b", "CCCCAA", "IIIIII"}, {"c", "TTTTAA", "IIIIII"},
                              {"d", "CAAAAA", "IIIIII"}, {"e", "AATAAA", "IIIIII"}, {"f", "ACGGTT", "IIIIII"}}));
  writeFile(run.read2, fastq({{"q1", "T", "A"}, {"q2", "G", "C"}, {"q3", "A", "E"},
                              {"q4", "A", "E"}, {"q5", "A", "E"}, {"q6", "A", "E"}}));
  // A failed run would leave nothing to count, so the test stops here.
  ASSERT_EQ(runCaptured(run).error, "");
  const CommandOutcome r = runCommand({"--in", run.out, "--out", dir.file("c.tsv.gz"), "--matrix",
                                       run.matrix, "--bin-size", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Size 1 makes every bin a cell. Six reads went in, two found no cell, and the counts add up to
  // the other four.
  EXPECT_EQ(readGzip(dir.file("c.tsv.gz")),
            "#bin_size\t1\n#x_extent\t2\n#y_extent\t3\nx_bin\ty_bin\tcount\n0\t1\t1\n0\t2\t1\n1\t0\t2\n");
}

// Records whose barcode is not the matrix's at their cell, nor one bit from
// it (coordinates divided by --coord-divisor, or another matrix), are counted
// as asked, with one warning naming the first of them.
TEST_F(ChipCountsCommandTest, RecordsThatDisagreeWithTheMatrixAreCountedWithAWarning) {
  // Agreement allows a single change: CCGT and GCGT pass at x0 y0, where the matrix holds ACGT.
  // Records 3, 4 and 6 do not agree, which makes the 3 of 6 in the warning.
  const std::string in = dir.file("divided.fq.gz");
  // Agreeing: one bit from ACGT (CCGT), one base from it with both bits
  // changed (GCGT), and ACGT itself; disagreeing: an empty cell, a cell of
  // ACGT for GGGG, and two bases changed (CCGA).
  writeGzip(in, "@CCGT_AC#a:x0:y0\nTT\n+\nII\n" + taggedRecord(":x0:y0") + taggedRecord(":x2:y2") +
                    "@GGGG_AA#d:x3:y5\nTT\n+\nII\n" + "@GCGT_AC#e:x0:y0\nTT\n+\nII\n" +
                    "@CCGA_AC#f:x4:y1\nTT\n+\nII\n");
  const std::string out = dir.file("c.tsv.gz");
  const CommandOutcome r = runCommand({"--in", in, "--out", out, "--matrix", dir.file("m.h5"), "--bin-size", "3"});
  // Disagreement is a warning, so the command still succeeds.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tessel: warning: 3 of the first 6 records of '" + in +
                       "' carry a barcode that the matrix '" + dir.file("m.h5") +
                       "' does not hold at their cell (record 3: ACGT at x2 y2): the output was written with "
                       "--coord-divisor (coordDivisor in R), or against another matrix, so these counts do not "
                       "show where on this chip the reads lie; for an output with divided coordinates, leave "
                       "out --matrix\n");
  // All six records are counted, the three that disagree included: x2 y2 joins the three of x0 y0
  // in bin (0, 0), making 4.
  EXPECT_EQ(readGzip(out), "#bin_size\t3\n#x_extent\t7\n#y_extent\t6\nx_bin\ty_bin\tcount\n0\t0\t4\n1\t0\t1\n1\t1\t1\n");
}

#ifdef TESSEL_BINARY
// Goes through the built program, which also allows --help to be tested, as its closing of
// standard output then happens in a child process.
TEST_F(ChipCountsCommandTest, TheProgramRunsTheCommand) {
  const ProcessResult help = runProcess({TESSEL_BINARY, "chip-counts", "--help"}, 60);
  EXPECT_EQ(help.exitStatus, 0) << describe(help);
  EXPECT_NE(help.out.find("--bin-size"), std::string::npos) << describe(help);
  EXPECT_EQ(help.err, "");

  // Without a matrix the extents are 5 x 6, so size 2 gives 3 x 3 bins; x3 y5 falls in (1, 2) and
  // x4 y1 in (2, 0).
  const ProcessResult run = runProcess({TESSEL_BINARY, "chip-counts", "--in", dir.file("out.fq.gz"), "--out",
                                        dir.file("c.tsv.gz"), "--bin-size", "2"},
                                       60);
  EXPECT_EQ(run.exitStatus, 0) << describe(run);
  EXPECT_EQ(readGzip(dir.file("c.tsv.gz")),
            "#bin_size\t2\n#x_extent\t5\n#y_extent\t6\nx_bin\ty_bin\tcount\n"
            "0\t0\t1\n0\t1\t1\n1\t1\t1\n1\t2\t1\n2\t0\t1\n");
}
#endif

// Status 2 marks a command line that cannot be used, as opposed to 1 for a failure while working.
// Covered are a missing required option, bin sizes that are not positive numbers, an unknown
// option and a stray argument.
TEST_F(ChipCountsCommandTest, UsageErrorsExitWithStatusTwo) {
  const std::string in = dir.file("out.fq.gz");
  const std::string out = dir.file("c.tsv.gz");
  const std::vector<std::vector<std::string>> usageErrors = {
      {"--out", out},
      {"--in", in},
      {"--in", in, "--out", out, "--bin-size", "0"},
      {"--in", in, "--out", out, "--bin-size", "x"},
      {"--in", in, "--out", out, "--bin-size", "-5"},
      {"--in", in, "--out", out, "--no-such-option"},
      {"--in", in, "--out", out, "extra"},
  };
  for (const auto& args : usageErrors) {
    const CommandOutcome r = runCommand(args);
    EXPECT_EQ(r.status, 2) << args.back();
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(r.err.rfind("tessel chip-counts: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: tessel chip-counts --in"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << args.back();
  }
  // Just the fixture's two files remain, although most of these command lines name an output.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.h5", "out.fq.gz"}));
}

// Each failure must give status 1, one exact line on standard error and no output file, whether it
// comes from the input, the matrix or the output path.
TEST_F(ChipCountsCommandTest, FailuresNameTheFileAndWriteNothing) {
  const std::string in = dir.file("out.fq.gz");
  const std::string out = dir.file("c.tsv.gz");
  const std::string missing = dir.file("missing.fq.gz");
  // The first record is good and the second lacks the digits after ":y", so the message must name
  // record 2, counting from 1.
  writeFile(dir.file("bad.fq"), taggedRecord(":x1:y1") + "@ACGT_AC#q:x1:y\nTT\n+\nII\n");
  // One above 65535, the largest coordinate that fits 16 bits.
  writeFile(dir.file("big.fq"), taggedRecord(":x65536:y1"));
  // One quality character for two bases.
  writeFile(dir.file("cut.fq"), "@ACGT_AC#q:x1:y1\nTT\n+\nI\n");
  writeFile(dir.file("plain.txt"), "not hdf5");
  // A readable matrix that is too small: the first record, x0 y0, lies inside its 2 x 2 cells and
  // the second, x3 y5, does not.
  writeMatrix(dir.file("m2.h5"), {2, 2, 1}, {1, 2, 3, 4});
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--in", missing}, "cannot open input file '" + missing + "': No such file or directory"},
      {{"--in", dir.file("bad.fq")},
       "input file '" + dir.file("bad.fq") +
           "', record 2: the header does not end in :x<X>:y<Y> (not an output file of tessel)"},
      {{"--in", dir.file("big.fq")},
       "input file '" + dir.file("big.fq") +
           "', record 1: the header does not end in :x<X>:y<Y> (not an output file of tessel)"},
      {{"--in", dir.file("cut.fq")},
       "input file '" + dir.file("cut.fq") +
           "', record 1: malformed FASTQ record (quality missing or not as long as the sequence)"},
      {{"--in", in, "--matrix", missing},
       "cannot read barcode-position matrix '" + missing + "': No such file or directory"},
      {{"--in", in, "--matrix", dir.file("plain.txt")},
       "cannot read barcode-position matrix '" + dir.file("plain.txt") + "': not an HDF5 file or not readable"},
      {{"--in", in, "--matrix", dir.file("m2.h5")},
       "input file '" + in + "', record 2: cell x3 y5 lies outside the matrix '" + dir.file("m2.h5") +
           "' of 2 x 2 cells"},
      {{"--in", in, "--out", in}, "chip counts file '" + in + "' is the same file as the input '" + in + "'"},
      {{"--in", in, "--out", dir.file("no/dir/c.tsv.gz")},
       "cannot open chip counts file '" + dir.file("no/dir/c.tsv.gz") + "': No such file or directory"},
  };
  // One case names the input as its own output, so the content is kept to show that it was not
  // overwritten.
  const std::string inBefore = readFile(in);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Cases about the output path bring their own --out; the others get the common one.
    if (std::find(args.begin(), args.end(), "--out") == args.end()) {
      args.insert(args.end(), {"--out", out});
    }
    const CommandOutcome r = runCommand(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "tessel: " + c.message + "\n");
    // `out` is shared by the cases, so it must still be absent after each of them.
    EXPECT_FALSE(std::ifstream(out).good()) << c.message;
  }
  EXPECT_EQ(readFile(in), inBefore);
}

}  // namespace
