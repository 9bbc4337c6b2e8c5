// The counting pass of the posterior rule: the same exact reads per cell at
// every thread count (and under ThreadSanitizer, no race between the
// counting threads), the records cut at maxReads and at lane ends, counts
// that stop at their maximum, and a damaged read 1 reported with its record.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/position_index.h"
#include "demux/run_hooks.h"
#include "engine/cell_count_pass.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr uint32_t kWidth = 50;
constexpr uint32_t kCells = 2500;

// GoogleTest makes a new fixture for each test and runs SetUp first, so a test may overwrite an
// input file without affecting the others. The fixed seed gives the same barcodes and reads every
// time.
class CellCountPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 rng(2802);
    const char* bases = "ACGT";
    for (uint32_t k = 0; k < kCells; ++k) {
      std::string b(10, 'A');
      for (char& c : b) c = bases[rng() % 4];
      barcodes.push_back(b);
    }
    barcodes[7] = barcodes[3];  // one code held by two cells: never counted
    index = PositionIndex(kCells);
    for (uint32_t k = 0; k < kCells; ++k) {
      // Cells are numbered row by row, 50 to a row: cell 123 lies at x 23, y 2.
      index.addCell(barcodeCode(barcodes[k].data(), barcodes[k].size()), CoordPairToInt(k % kWidth, k / kWidth));
    }
    // Two lanes; most reads are exact, many from a few cells, some with a
    // base changed, some too short for the barcode.
    for (int lane = 0; lane < 2; ++lane) {
      std::string text;
      for (int i = 0; i < 60000; ++i) {
        // A third of the reads come from the first 20 cells, so the counting threads often meet on
        // the same few counters.
        const uint32_t k = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % 20) : static_cast<uint32_t>(rng() % kCells);
        std::string seq = barcodes[k] + "ACGTAC";
        // An N among the first ten bases rules out an exact match.
        if (rng() % 10 == 0) seq[rng() % 10] = 'N';
        // Three bases cannot fill the ten-base barcode segment, so such a read is a pair read but
        // not an exact one.
        if (rng() % 100 == 0) seq = "ACG";
        text += "@r" + std::to_string(i) + "\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
      }
      paths.push_back(dir.file("r1_" + std::to_string(lane) + ".fq.gz"));
      writeGzip(paths.back(), text);
    }
  }

  CellCounts count(int threads, int64_t maxReads = INT64_MAX) {
    CellCounts counts(kCells, kWidth);
    CellCountPass pass;
    pass.read1Paths = paths;
    pass.barcode = {0, 10};
    pass.maxReads = maxReads;
    pass.threads = threads;
    countExactReads(index, pass, counts);
    return counts;
  }

  TempDir dir;
  std::vector<std::string> barcodes, paths;
  PositionIndex index;
};

TEST_F(CellCountPassTest, TheSameCountsAtEveryThreadCount) {
  const CellCounts one = count(1);
  EXPECT_EQ(one.pairsRead, 120000u);
  // Cells 3 and 7 are among the 20 drawn most often, so a read credited to either would show here.
  EXPECT_EQ(one.counts()[3], 0u);
  EXPECT_EQ(one.counts()[7], 0u);
  uint64_t sum = 0;
  for (uint32_t k = 0; k < kCells; ++k) sum += one.counts()[k];
  EXPECT_EQ(sum, one.exactReads);
  // About 120000 x 0.9 x 0.99 reads keep their barcode, and some 3% of those carry the code shared
  // by cells 3 and 7. That leaves roughly 103000, well above the bound.
  EXPECT_GT(one.exactReads, 90000u);
  for (const int threads : {2, 4, 8}) {
    const CellCounts many = count(threads);
    EXPECT_EQ(many.pairsRead, one.pairsRead) << threads;
    EXPECT_EQ(many.exactReads, one.exactReads) << threads;
    EXPECT_EQ(std::vector<uint32_t>(many.counts(), many.counts() + kCells),
              std::vector<uint32_t>(one.counts(), one.counts() + kCells))
        << threads;
  }
}

TEST_F(CellCountPassTest, MaxReadsEndsThePassAcrossLanes) {
  for (const int threads : {1, 4}) {
    EXPECT_EQ(count(threads, 1000).pairsRead, 1000u);
    // Each lane holds 60000 records, so this limit ends 500 records into the second one, while
    // 1000 ends inside the first. A limit of 0 means no reads, not no limit.
    EXPECT_EQ(count(threads, 60500).pairsRead, 60500u);
    EXPECT_EQ(count(threads, 0).exactReads, 0u);
  }
}

TEST_F(CellCountPassTest, CountsAddUpAndStopAtTheirMaximum) {
  CellCounts sum = count(1, 1000);
  CellCounts full(kCells, kWidth);
  full.data()[0] = CellCounts::kMaxCount - 1;
  full.data()[1] = 5;
  // Taken before addAll changes sum in place.
  const uint32_t before0 = sum.counts()[0], before1 = sum.counts()[1];
  sum.addAll(full);
  // If the 1000 reads left cell 0 at zero, the sum is one below the maximum and nothing is cut.
  // One read reaches the maximum, and more must stay there instead of wrapping round.
  EXPECT_EQ(sum.counts()[0], before0 == 0 ? CellCounts::kMaxCount - 1 : CellCounts::kMaxCount);
  EXPECT_EQ(sum.counts()[1], before1 + 5);
  EXPECT_THROW(sum.addAll(CellCounts(kCells - 1, kWidth)), std::invalid_argument);
}

TEST_F(CellCountPassTest, ADamagedReadOneNamesItsRecord) {
  // The second record has four bases but two qualities. It is reported as record 2 although 60000
  // records of the first lane precede it, so the number counts within the file.
  writeFile(paths[1], "@a\nACGTACGTAC\n+\nIIIIIIIIII\n@b\nACGT\n+\nII\n");
  for (const int threads : {1, 4}) {
    try {
      count(threads);
      ADD_FAILURE() << "no error at " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("read 1 file '" + paths[1] + "', record 2"), std::string::npos) << e.what();
    }
  }
}

TEST_F(CellCountPassTest, ACancelledPassStops) {
  // Set before the pass starts, so the outcome does not depend on timing.
  const std::atomic<bool> cancel{true};
  CellCounts counts(kCells, kWidth);
  CellCountPass pass;
  pass.read1Paths = paths;
  pass.barcode = {0, 10};
  pass.threads = 4;
  pass.cancel = &cancel;
  EXPECT_THROW(countExactReads(index, pass, counts), RunInterrupted);
}

}  // namespace
