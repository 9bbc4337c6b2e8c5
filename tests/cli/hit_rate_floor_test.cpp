// The floor under the hit rate: a run whose barcode segment is shifted
// completes with a warning naming its rate and what to check (exit 0, its
// files in place); with --fail-on-low-hit-rate it fails with exit status 3
// and leaves none of its files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "process_support.h"
#include "run/hit_rate_floor.h"
#include "run_test_support.h"
#include "test_support.h"

using namespace testing_support;

namespace {

#ifdef TESSEL_BINARY
const std::string kBinary = TESSEL_BINARY;
#else
const std::string kBinary;
#endif

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// 100 pairs whose read 1 starts with the chip's barcode GGGG, ACGT or CCCC
// (found at --barcode 0:4) after one base that a segment shifted by one
// takes instead: at 0:4 the barcodes read are AGGG, AACG, ACCC, on no cell
// (corrected to none: the runs correct nothing).
void writeRun(const std::string& read1, const std::string& read2) {
  const char* barcodes[] = {"GGGG", "ACGT", "CCCC"};
  std::vector<std::vector<std::string>> r1, r2;
  for (int i = 0; i < 100; ++i) {
    const std::string seq = std::string("A") + barcodes[i % 3] + "ACGTAC";
    r1.push_back({"p" + std::to_string(i), seq, std::string(seq.size(), 'I')});
    r2.push_back({"p" + std::to_string(i), "ACGTACGTAC", "FFFFFFFFFF"});
  }
  writeGzip(read1, fastq(r1));
  writeGzip(read2, fastq(r2));
}

struct FloorCase {
  const char* name;
  std::vector<std::string> options;
  int exitStatus;
  bool warns;       // a "tessel: warning: hit rate ..." line
  bool fails;       // a "tessel: hit rate ..." line
  bool filesLeft;   // the output, stats and chip counts in place
};

class HitRateFloorTest : public ::testing::TestWithParam<FloorCase> {};

TEST_P(HitRateFloorTest, WarnsOrFailsAsDocumented) {
  if (kBinary.empty()) GTEST_SKIP() << "the tessel binary is not built";
  const FloorCase& c = GetParam();
  TempDir dir;
  writeSmallMatrix(dir.file("m.h5"));
  writeRun(dir.file("r1.fq.gz"), dir.file("r2.fq.gz"));
  const std::vector<std::string> files = {dir.file("out.fq.gz"), dir.file("stats.json"), dir.file("chip.tsv.gz")};
  std::vector<std::string> argv = {kBinary, "demux", "--read1", dir.file("r1.fq.gz"), "--read2",
                                   dir.file("r2.fq.gz"), "--matrix", dir.file("m.h5"), "--out", files[0],
                                   "--tag", "5:2", "--stats", files[1], "--chip-counts", files[2],
                                   "--threads", "2", "--correction", "exact"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  const ProcessResult r = runProcess(argv, 60);
  ASSERT_EQ(r.exitStatus, c.exitStatus) << describe(r);
  EXPECT_EQ(r.err.find("tessel: warning: hit rate") != std::string::npos, c.warns) << r.err;
  EXPECT_EQ(r.err.find("tessel: hit rate") != std::string::npos, c.fails) << r.err;
  if (c.warns || c.fails) {
    EXPECT_NE(r.err.find("check the barcode segment"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("read 1 and read 2 are not swapped"), std::string::npos) << r.err;
  }
  if (c.fails) EXPECT_NE(r.err.find("no output written"), std::string::npos) << r.err;
  for (const std::string& file : files) EXPECT_EQ(exists(file), c.filesLeft) << file;
  // The run's console lines are those of every run; a usage error has none.
  EXPECT_EQ(r.err.find("Demultiplexing completed.") != std::string::npos, c.exitStatus != 2) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HitRateFloorTest,
    ::testing::Values(
        FloorCase{"Aligned", {"--barcode", "1:4"}, 0, false, false, true},
        FloorCase{"Shifted", {"--barcode", "0:4"}, 0, true, false, true},
        FloorCase{"ShiftedFloorZero", {"--barcode", "0:4", "--min-hit-rate", "0"}, 0, true, false, true},
        FloorCase{"ShiftedFailing", {"--barcode", "0:4", "--fail-on-low-hit-rate"}, 3, false, true, false},
        FloorCase{"AlignedFailingUnderAHighFloor", {"--barcode", "1:4", "--min-hit-rate", "1",
                                                    "--fail-on-low-hit-rate"}, 0, false, false, true},
        FloorCase{"AlignedUnderAnImpossibleFloor", {"--barcode", "1:4", "--min-hit-rate", "1.5"}, 2, false, false,
                  false}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

TEST(LowHitRateMessage, NamesTheRateAndTheFloor) {
  PairCounts counts;
  EXPECT_EQ(lowHitRateMessage(counts, 0.25), "");  // no pairs, no rate
  counts.totalReads = 200;
  counts.misses = 151;
  const std::string low = lowHitRateMessage(counts, 0.25);
  EXPECT_NE(low.find("hit rate 24.5 % (49 of 200 pairs found a cell), below the floor of 25.0 %"), std::string::npos)
      << low;
  counts.misses = 150;
  EXPECT_EQ(lowHitRateMessage(counts, 0.25), "");
  counts.misses = 200;
  EXPECT_NE(lowHitRateMessage(counts, 0).find("hit rate 0.0 % (0 of 200 pairs found a cell), no barcode was found"),
            std::string::npos);
}

}  // namespace
