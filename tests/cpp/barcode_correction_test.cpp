// The four correction rules on constructed neighbourhoods: no cell near, one
// cell one bit away, two, an exact hit with a cell beside it, a cell one
// both-bits substitution away, a code one bit away held by two cells, and a
// bit-flip neighbour beside a both-bits one. Each case has its own 3-base
// prefix, two bases away from every other case's, so no read is near
// another case's cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "demux/position_index.h"

namespace {

constexpr Correction kModes[] = {Correction::First, Correction::Unique, Correction::Exact,
                                 Correction::Substitution};

struct Expected {
  SearchOutcome outcome;
  const char* cell;  // the barcode of the cell found, for hits
  bool ambiguous;
};

struct Case {
  const char* what;
  std::vector<const char*> cells;
  const char* read;
  Expected byMode[4];  // first, unique, exact, substitution
};

constexpr SearchOutcome kClean = SearchOutcome::CleanHit;
constexpr SearchOutcome kCorrected = SearchOutcome::SingleErrorHit;
constexpr SearchOutcome kMiss = SearchOutcome::Miss;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"exact hit with a cell one bit away", {"AAACCCC", "AAAACCC"}, "AAACCCC",
       {{kClean, "AAACCCC", false}, {kClean, "AAACCCC", false}, {kClean, "AAACCCC", false},
        {kClean, "AAACCCC", false}}},
      {"no cell near", {}, "CCAGTGT",
       {{kMiss, "", false}, {kMiss, "", false}, {kMiss, "", false}, {kMiss, "", false}}},
      {"one cell one bit away", {"GGAGGGC"}, "GGAGGGA",
       {{kCorrected, "GGAGGGC", false}, {kCorrected, "GGAGGGC", false}, {kMiss, "", false},
        {kCorrected, "GGAGGGC", false}}},
      // C (01) becomes A (00) with bit 6, G (11) with bit 7: the lower bit wins.
      {"two cells one bit away", {"TTAATCT", "TTAGTCT"}, "TTACTCT",
       {{kCorrected, "TTAATCT", true}, {kMiss, "", true}, {kMiss, "", false}, {kMiss, "", true}}},
      // T (10) and C (01) differ in both bits: no bit flip reaches it.
      {"one cell a both-bits substitution away", {"ACCGCGG"}, "ACCGTGG",
       {{kMiss, "", false}, {kMiss, "", false}, {kMiss, "", false}, {kCorrected, "ACCGCGG", false}}},
      {"a code one bit away held by two cells", {"CACTTTA", "CACTTTA"}, "CACTTTC",
       {{kMiss, "", true}, {kMiss, "", true}, {kMiss, "", false}, {kMiss, "", true}}},
      {"one cell one bit away, another a both-bits substitution away", {"GTCCCAC", "GTCGCAC"},
       "GTCACAC",
       {{kCorrected, "GTCCCAC", false}, {kCorrected, "GTCCCAC", false}, {kMiss, "", false},
        {kMiss, "", true}}},
  };
  return table;
}

uint32_t codeOf(const std::string& bases) { return barcodeCode(bases.data(), bases.size()); }

TEST(BarcodeCorrection, EveryModeOnEveryNeighbourhood) {
  // Cell k of the table packs to k; a repeated code becomes ambiguous.
  std::vector<std::string> cellBarcodes;
  PositionIndex index(64);
  for (const Case& c : cases()) {
    for (const char* cell : c.cells) {
      index.addCell(codeOf(cell), static_cast<uint32_t>(cellBarcodes.size()));
      cellBarcodes.push_back(cell);
    }
  }
  for (const Case& c : cases()) {
    for (int m = 0; m < 4; ++m) {
      const Expected& want = c.byMode[m];
      const std::string label = std::string(c.what) + ", mode " + correctionName(kModes[m]);
      const std::string read = c.read;
      const SearchResult got = searchBarcode(index, codeOf(read), static_cast<int32_t>(2 * read.size()), kModes[m]);
      EXPECT_EQ(got.outcome, want.outcome) << label;
      EXPECT_EQ(got.ambiguous, want.ambiguous) << label;
      if (want.outcome != kMiss && got.outcome == want.outcome) {
        ASSERT_LT(got.packedPosition, cellBarcodes.size()) << label;
        EXPECT_EQ(cellBarcodes[got.packedPosition], want.cell) << label;
        EXPECT_EQ(got.code, codeOf(want.cell)) << label;
      }
    }
  }
}

TEST(BarcodeCorrection, SubstitutionReachesEveryOtherBaseAtEveryPosition) {
  const std::string cell = "ACGTTGCAACGTTGCA";
  PositionIndex index(4);
  index.addCell(codeOf(cell), 7);
  for (size_t p = 0; p < cell.size(); ++p) {
    for (const char base : std::string("ACGT")) {
      if (base == cell[p]) continue;
      std::string read = cell;
      read[p] = base;
      const SearchResult got = searchBarcode(index, codeOf(read), 32, Correction::Substitution);
      EXPECT_EQ(got.outcome, kCorrected) << read;
      EXPECT_EQ(got.packedPosition, 7u) << read;
      // A bit flip reaches two of the three.
      const bool oneBit = __builtin_popcount(codeOf(read) ^ codeOf(cell)) == 1;
      EXPECT_EQ(searchBarcode(index, codeOf(read), 32, Correction::First).outcome,
                oneBit ? kCorrected : kMiss)
          << read;
    }
  }
}

}  // namespace
