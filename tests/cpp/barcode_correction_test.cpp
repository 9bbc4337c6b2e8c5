// The four correction rules of the barcode search on constructed
// neighbourhoods (correction_cases.h), and the substitution rule's reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "correction_cases.h"
#include "demux/position_index.h"

using namespace testing_support;

namespace {

uint32_t codeOf(const std::string& bases) { return barcodeCode(bases.data(), bases.size()); }

TEST(BarcodeCorrection, EveryModeOnEveryNeighbourhood) {
  // Cell k of the table packs to k; a repeated code becomes ambiguous.
  std::vector<std::string> cellBarcodes;
  PositionIndex index(64);
  for (const CorrectionCase& c : correctionCases()) {
    for (const char* cell : c.cells) {
      // The stored value is the cell's index in cellBarcodes, so a hit's packedPosition leads back
      // to the barcode text. The push must follow the add, or the two would be off by one.
      index.addCell(codeOf(cell), static_cast<uint32_t>(cellBarcodes.size()));
      cellBarcodes.push_back(cell);
    }
  }
  // Searching starts only once the cells of every case are in the one shared index, so each read
  // is also tried against the other cases' cells.
  for (const CorrectionCase& c : correctionCases()) {
    for (int m = 0; m < 4; ++m) {
      const Expected& want = c.byMode[m];
      const std::string label = std::string(c.what) + ", mode " + correctionName(kModes[m]);
      const std::string read = c.read;
      // The flip count is two bits per base, 14 for a 7-base read, which keeps the flips inside
      // the bases the read has.
      const SearchResult got = searchBarcode(index, codeOf(read), static_cast<int32_t>(2 * read.size()), kModes[m]);
      EXPECT_EQ(got.outcome, want.outcome) << label;
      EXPECT_EQ(got.ambiguous, want.ambiguous) << label;
      EXPECT_EQ(got.duplicateCode, want.duplicateCode) << label;
      if (want.outcome != kMiss && got.outcome == want.outcome) {
        // Asserted rather than expected, because the next line uses the position as a subscript.
        ASSERT_LT(got.packedPosition, cellBarcodes.size()) << label;
        EXPECT_EQ(cellBarcodes[got.packedPosition], want.cell) << label;
        // The result carries the code of the cell, not of the read: GGAGGGA must come back as the
        // code of GGAGGGC.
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
      // From A (00), C (01) and T (10) are one flip away, but G (11) needs two, so First must miss
      // it.
      EXPECT_EQ(searchBarcode(index, codeOf(read), 32, Correction::First).outcome,
                oneBit ? kCorrected : kMiss)
          << read;
    }
  }
}

}  // namespace
