// The counting pass of the posterior rule: the same exact reads per cell at
// every thread count (and under ThreadSanitizer, no race between the
// counting threads), the records cut at maxReads and at lane ends, counts
// that stop at their maximum, and a damaged read 1 reported with its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/position_index.h"
#include "demux/run_hooks.h"
#include "demux/molecule_set.h"
#include "engine/cell_count_pass.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr uint32_t kWidth = 50;
constexpr uint32_t kCells = 2500;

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
      index.addCell(barcodeCode(barcodes[k].data(), barcodes[k].size()), CoordPairToInt(k % kWidth, k / kWidth));
    }
    // Two lanes; most reads are exact, many from a few cells, some with a
    // base changed, some too short for the barcode.
    for (int lane = 0; lane < 2; ++lane) {
      std::string text;
      for (int i = 0; i < 60000; ++i) {
        const uint32_t k = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % 20) : static_cast<uint32_t>(rng() % kCells);
        // One of the cell's five molecules' UMIs (6 bases), now and then with an N.
        const uint64_t molecule = (uint64_t{k} * 5 + rng() % 5) * 0x9E3779B97F4A7C15ull;
        std::string umi(6, 'A');
        for (int b = 0; b < 6; ++b) umi[b] = bases[(molecule >> (50 - 2 * b)) & 3];
        if (rng() % 50 == 0) umi[rng() % 6] = 'N';
        std::string seq = barcodes[k] + umi;
        if (rng() % 10 == 0) seq[rng() % 10] = 'N';
        if (rng() % 100 == 0) seq = "ACG";
        text += "@r" + std::to_string(i) + "\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
      }
      paths.push_back(dir.file("r1_" + std::to_string(lane) + ".fq.gz"));
      writeGzip(paths.back(), text);
    }
  }

  CellCounts count(int threads, int64_t maxReads = INT64_MAX, std::vector<uint64_t>* molecules = nullptr) {
    CellCounts counts(kCells, kWidth);
    CellCountPass pass;
    pass.read1Paths = paths;
    pass.barcode = {0, 10};
    pass.tag = {10, 6};
    pass.maxReads = maxReads;
    pass.threads = threads;
    pass.moleculeBufferKeys = 1000;  // many carries into the collector's ladder
    countExactReads(index, pass, counts, molecules);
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

// The molecules of the exact reads: the same set at every thread count, and
// the set a plain walk over the reads gives.
TEST_F(CellCountPassTest, TheSameMoleculesAtEveryThreadCount) {
  std::vector<uint64_t> one;
  count(1, INT64_MAX, &one);
  std::vector<uint64_t> expected;
  for (const std::string& path : paths) {
    const std::string text = readGzip(path);
    size_t at = 0;
    for (int line = 0; at < text.size(); ++line) {
      const size_t end = text.find('\n', at);
      const std::string seq = text.substr(at, end - at);
      at = end + 1;
      if (line % 4 != 1 || seq.size() < 16) continue;
      const uint32_t code = barcodeCode(seq.data(), 10);
      uint32_t cell = 0, umi = 0;
      if (!index.find(index.probe(code), &cell) || cell == PositionIndex::kAmbiguous) continue;
      if (!MoleculeSet::umiCode(seq.substr(10, 6), &umi)) continue;
      expected.push_back(MoleculeSet::key(packedY(cell) * uint64_t{kWidth} + packedX(cell), umi));
    }
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(one, expected);
  EXPECT_GT(one.size(), 5000u);
  EXPECT_LE(one.size(), 5u * kCells);  // five a cell
  for (const int threads : {2, 4, 8}) {
    std::vector<uint64_t> many;
    count(threads, INT64_MAX, &many);
    EXPECT_EQ(many, one) << threads;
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
  writeFile(paths[1], "@a\nACGTACGTAC\n+\nIIIIIIIIII\n@b\nACGT\n+\nII\n");
  // A third lane, damaged too: the lanes read at once (8 and 12 threads)
  // still report the first damaged lane, as reading them in order does.
  paths.push_back(dir.file("r1_2.fq"));
  writeFile(paths[2], "@a\nACGT\n+\nI\n");
  for (const int threads : {1, 4, 8, 12}) {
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
