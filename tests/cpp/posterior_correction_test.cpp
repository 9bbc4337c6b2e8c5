// The posterior rule on constructed neighbourhoods: which cell a read one
// base away goes to (or none), and the posterior it gets, from the cells'
// exact reads and the quality of the differing base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "demux/cell_counts.h"
#include "demux/position_index.h"

namespace {

uint32_t codeOf(const std::string& bases) { return barcodeCode(bases.data(), bases.size()); }

struct Cell {
  const char* barcode;
  uint32_t exactReads;
};

struct PosteriorCase {
  const char* what;
  std::vector<Cell> cells;  // a barcode given twice is one code held by two cells
  const char* read;
  const char* quality;      // "" for a FASTA read 1
  double threshold;
  SearchOutcome outcome;
  const char* cell;         // the cell found, for hits
  double posterior;         // of a correction
  bool ambiguous;
};

// Each case has its own 3-base prefix, at least two bases from every other
// case's, so no read is one base from another case's cells. Quality 'I' is
// Q40 (error 10^-4), '#' Q2 (error 0.63).
const std::vector<PosteriorCase>& cases() {
  constexpr SearchOutcome kClean = SearchOutcome::CleanHit, kCorrected = SearchOutcome::SingleErrorHit,
                          kMiss = SearchOutcome::Miss;
  static const std::vector<PosteriorCase> table = {
      {"two candidates, different exact counts", {{"AAACACCC", 99}, {"AAACCCTC", 0}}, "AAACCCCC", "IIIIIIII",
       0.975, kCorrected, "AAACACCC", 100.0 / 101, false},
      {"equal counts, the error on the low-quality base", {{"CCGCCACC", 9}, {"CCGCCCCA", 9}}, "CCGCCCCC",
       "IIIII#II", 0.975, kCorrected, "CCGCCACC", 0.999942, false},
      {"threshold just met (FASTA: counts alone)", {{"GGTCACCC", 38}, {"GGTCCCAC", 0}}, "GGTCCCCC", "", 0.975,
       kCorrected, "GGTCACCC", 0.975, false},
      {"threshold just missed (FASTA)", {{"TTGCACCC", 37}, {"TTGCCCAC", 0}}, "TTGCCCCC", "", 0.975, kMiss,
       nullptr, 0, true},
      {"a lower threshold takes what 0.975 leaves", {{"TTGCACCC", 37}, {"TTGCCCAC", 0}}, "TTGCCCCC", "", 0.95,
       kCorrected, "TTGCACCC", 38.0 / 39, false},
      {"FASTA, equal counts: no base quality to tell them apart", {{"GTACACCC", 5}, {"GTACCCAC", 5}},
       "GTACCCCC", "", 0.975, kMiss, nullptr, 0, true},
      {"a candidate held by two cells, equal qualities", {{"ACTCACCC", 1000}, {"ACTCCCGC", 0}, {"ACTCCCGC", 0}},
       "ACTCCCCC", "IIIIIIII", 0.975, kMiss, nullptr, 0, true},
      {"a candidate held by two cells, the quality points away from it",
       {{"CAGCACCC", 1000}, {"CAGCCCGC", 0}, {"CAGCCCGC", 0}}, "CAGCCCCC", "IIII#III", 0.975, kCorrected,
       "CAGCACCC", 0.999942, false},
      {"only a code held by two cells", {{"CTTCCCGC", 0}, {"CTTCCCGC", 0}}, "CTTCCCCC", "IIIIIIII", 0.975, kMiss,
       nullptr, 0, true},
      {"one candidate without reads", {{"TGCCACCC", 0}}, "TGCCCCCC", "IIIIIIII", 0.975, kCorrected, "TGCCACCC",
       1.0, false},
      {"an exact hit beside a much-read neighbour", {{"AGGCCCCC", 0}, {"AGGCACCC", 1000}}, "AGGCCCCC",
       "IIIIIIII", 0.975, kClean, "AGGCCCCC", 0, false},
      {"no cell near", {}, "TCACCCCC", "IIIIIIII", 0.975, kMiss, nullptr, 0, false},
  };
  return table;
}

TEST(PosteriorCorrection, ConstructedCases) {
  // Cell k packs to (k, 0) on a chip 64 cells wide.
  constexpr uint32_t kWidth = 64;
  PositionIndex index(64);
  CellCounts counts(kWidth, kWidth);
  std::vector<std::string> barcodes;
  for (const PosteriorCase& c : cases()) {
    if (std::string(c.what).rfind("a lower threshold", 0) == 0) continue;  // the cells of the case before
    for (const Cell& cell : c.cells) {
      const uint32_t k = static_cast<uint32_t>(barcodes.size());
      index.addCell(codeOf(cell.barcode), CoordPairToInt(k, 0));
      counts.data()[k] = cell.exactReads;
      barcodes.push_back(cell.barcode);
    }
  }
  for (const PosteriorCase& c : cases()) {
    PosteriorModel model;
    model.threshold = c.threshold;
    PosteriorInputs in;
    in.counts = &counts;
    in.model = &model;
    in.quality = c.quality;
    const std::string read = c.read;
    const SearchResult got = searchBarcode(index, codeOf(read), 16, Correction::Posterior, &in);
    EXPECT_EQ(got.outcome, c.outcome) << c.what;
    EXPECT_EQ(got.ambiguous, c.ambiguous) << c.what;
    if (c.outcome == SearchOutcome::Miss || got.outcome != c.outcome) continue;
    ASSERT_LT(packedX(got.packedPosition), barcodes.size()) << c.what;
    EXPECT_EQ(barcodes[packedX(got.packedPosition)], c.cell) << c.what;
    EXPECT_EQ(got.code, codeOf(c.cell)) << c.what;
    EXPECT_NEAR(got.posterior, c.posterior, 1e-5) << c.what;
  }
}

TEST(PosteriorCorrection, QualityWeightsFollowPhred) {
  // (e / 3) / (1 - e): Q40 10^-4, Q20 10^-2, Q10 0.1; Q0 capped at e = 3/4.
  const QualityWeights& w = qualityWeights();
  EXPECT_NEAR(w['I'], 1e-4 / 3 / (1 - 1e-4), 1e-12);
  EXPECT_NEAR(w['5'], 0.01 / 3 / 0.99, 1e-12);
  EXPECT_NEAR(w['+'], 0.1 / 3 / 0.9, 1e-12);
  EXPECT_DOUBLE_EQ(w['!'], 1.0);
  EXPECT_DOUBLE_EQ(w[' '], 1.0);
}

}  // namespace
