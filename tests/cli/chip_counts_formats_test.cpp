// `tessel chip-counts` on the gzip FASTQ, BAM and SAM outputs of one run:
// one table from each, with the matrix and without, and it is the run's own
// --chip-counts; the check against the matrix warns alike for each format;
// a BAM or SAM file that is not an output of tessel, or is cut, is refused
// naming the file and record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "alignment_support.h"
#include "matrix_generator.h"
#include "process_support.h"
#include "read_generator.h"
#include "run_test_support.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 120;
const std::vector<std::string> kFormats = {"fastq.gz", "bam", "sam"};

class ChipCountsFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    // 300 x 300 cells: coordinates above 255, BAM's 16-bit integer tags.
    synthetic::MatrixParams matrix;
    matrix.side = 300;
    synthetic::writeMatrix(matrix, dir.file("m.h5"));
    synthetic::ReadParams reads;
    reads.pairs = 20000;
    synthetic::writeReads(reads, synthetic::readMatrixCodes(dir.file("m.h5")), dir.file("r1.fq.gz"),
                          dir.file("r2.fq.gz"));
  }

  // Runs `tessel <args>`; expects it to succeed and returns its standard error.
  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), tesselBinary());
    const ProcessResult r = runProcess(args, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 0) << describe(r);
    return r.err;
  }

  // The run's output in `format`, with `extra` options.
  std::string demux(const std::string& format, const std::string& name, std::vector<std::string> extra) {
    const std::string out = dir.file(name + "." + format);
    std::vector<std::string> args = {"demux", "--read1", dir.file("r1.fq.gz"), "--read2", dir.file("r2.fq.gz"),
                                     "--matrix", dir.file("m.h5"), "--barcode", "0:16", "--tag", "16:10",
                                     "--threads", "2", "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    run(args);
    return out;
  }

  TempDir dir;
};

TEST_F(ChipCountsFormatsTest, OneTableFromEachFormatOfARun) {
  for (const std::string& format : kFormats) {
    const std::string runCounts = dir.file("run-" + format + ".tsv.gz");
    const std::string out = demux(format, "out", {"--chip-counts", runCounts, "--bin-size", "7"});
    const std::string withMatrix = dir.file("with-" + format + ".tsv.gz");
    const std::string without = dir.file("without-" + format + ".tsv.gz");
    EXPECT_EQ(run({"chip-counts", "--in", out, "--out", withMatrix, "--matrix", dir.file("m.h5"), "--bin-size", "7"}),
              "")
        << format;
    EXPECT_EQ(run({"chip-counts", "--in", out, "--out", without, "--bin-size", "7"}), "") << format;
    const std::string table = readGzip(withMatrix);
    EXPECT_EQ(table.rfind("#bin_size\t7\n#x_extent\t300\n#y_extent\t300\n", 0), 0u) << format;
    EXPECT_GT(table.size(), 2000u) << format;  // bins of many cells
    EXPECT_EQ(table, readGzip(runCounts)) << format;
    EXPECT_EQ(readGzip(without), readGzip(dir.file("without-fastq.gz.tsv.gz"))) << format;
    EXPECT_EQ(table, readGzip(dir.file("with-fastq.gz.tsv.gz"))) << format;
  }
}

// Divided coordinates are not the matrix's cells: the same warning, naming
// the same record, and the same table for every format.
TEST_F(ChipCountsFormatsTest, TheMatrixCheckWarnsAlikeForEveryFormat) {
  std::vector<std::string> warnings, tables;
  for (const std::string& format : kFormats) {
    const std::string out = demux(format, "divided", {"--coord-divisor", "2"});
    const std::string counts = dir.file("c-" + format + ".tsv.gz");
    std::string warning = run({"chip-counts", "--in", out, "--out", counts, "--matrix", dir.file("m.h5")});
    const size_t at = warning.find(out);
    ASSERT_NE(at, std::string::npos) << warning;
    warnings.push_back(warning.replace(at, out.size(), "OUT"));
    tables.push_back(readGzip(counts));
  }
  EXPECT_EQ(warnings[0].rfind("tessel: warning: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find(" of the first 1000 records of 'OUT' carry a barcode"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1], warnings[0]);
  EXPECT_EQ(warnings[2], warnings[0]);
  EXPECT_EQ(tables[1], tables[0]);
  EXPECT_EQ(tables[2], tables[0]);
}

TEST_F(ChipCountsFormatsTest, AlignmentFilesThatAreNoOutputOrCutAreRefused) {
  // samtools writes the BAM and SAM files that are not tessel's.
  const std::string foreignSam = dir.file("foreign.sam");
  writeFile(foreignSam, "@HD\tVN:1.6\tSO:unsorted\nr1\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\txc:i:3\n");
  const std::string foreignBam = dir.file("foreign.bam");
  const ProcessResult view = shell("samtools view -b -o " + shellQuote(foreignBam) + " " + shellQuote(foreignSam));
  ASSERT_EQ(view.exitStatus, 0) << describe(view);
  const std::string bam = demux("bam", "whole", {});
  const std::string whole = readFile(bam);
  const std::string cut = dir.file("cut.bam");
  writeFile(cut, whole.substr(0, whole.size() * 2 / 3));
  struct Case {
    std::string in;
    std::string message;  // the start of the message
  };
  const std::string noCell = "', record 1: the record has no chip position in xc:i and yc:i (not an output file of tessel)\n";
  const std::vector<Case> cases = {
      {foreignSam, "tessel: input file '" + foreignSam + noCell},
      {foreignBam, "tessel: input file '" + foreignBam + noCell},
      {cut, "tessel: input file '" + cut + "', record "},
  };
  for (const Case& c : cases) {
    const std::string counts = dir.file("c.tsv.gz");
    const ProcessResult r = runProcess({tesselBinary(), "chip-counts", "--in", c.in, "--out", counts}, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 1) << describe(r);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(access(counts.c_str(), F_OK), -1) << c.in;
  }
}

}  // namespace
