// The posterior rule with molecule evidence on constructed neighbourhoods:
// which cell a read one base away goes to when candidates hold (or not) the
// read's molecule, (cell, UMI) among the exact reads; and the molecule set
// itself (lookups, unions, the run-wide figures of the model).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "demux/cell_counts.h"
#include "demux/molecule_set.h"
#include "demux/position_index.h"

namespace {

uint32_t codeOf(const std::string& bases) { return barcodeCode(bases.data(), bases.size()); }

// Index, counts and molecule set are all filled from these entries. A barcode listed twice in a
// case becomes two cells sharing one code.
struct Cell {
  const char* barcode;
  uint32_t exactReads;
  std::vector<const char*> umis;  // the molecules it holds
};

// One read and the cells around it, with the result expected when the molecule set is supplied.
// Every barcode in a case differs from the read in a single base.
struct MoleculeCase {
  const char* what;
  std::vector<Cell> cells;
  const char* read;
  const char* quality;
  const char* umi;
  SearchOutcome outcome;
  // Null for a miss, where the test stops before comparing it.
  const char* cell;   // the cell found, for corrections
  // Also states what the search without molecules must do: true means it must not reach this cell,
  // false on a correction means it must reach the same one.
  bool byMolecule;    // given only by the molecule evidence
  bool ambiguous;
};

constexpr SearchOutcome kCorrected = SearchOutcome::SingleErrorHit, kMiss = SearchOutcome::Miss;

// Each case has its own 3-base prefix, two bases from every other case's.
// 'I' is Q40, '#' Q2. UMIs have 8 bases: 65536 values.
const std::vector<MoleculeCase>& cases() {
  static const std::vector<MoleculeCase> table = {
      {"equal counts and qualities, one holds the molecule",
       {{"AAACACCC", 9, {"ACGTACGT"}}, {"AAACCCTC", 9, {"TTTTGGGG"}}}, "AAACCCCC", "IIIIIIII", "ACGTACGT",
       kCorrected, "AAACACCC", true, false},
      {"equal counts, neither holds it: left as without molecules",
       {{"CCGCACCC", 9, {"TTTTGGGG"}}, {"CCGCCCTC", 9, {"GGGGTTTT"}}}, "CCGCCCCC", "IIIIIIII", "ACGTACGT", kMiss,
       nullptr, false, true},
      {"both hold it: left", {{"GGTCACCC", 9, {"ACGTACGT"}}, {"GGTCCCTC", 9, {"ACGTACGT"}}}, "GGTCCCCC",
       "IIIIIIII", "ACGTACGT", kMiss, nullptr, false, true},
      {"a little-read cell holding it beats a much-read one",
       {{"TTGCACCC", 5, {"ACGTACGT"}}, {"TTGCCCTC", 1000, {"CCCCAAAA"}}}, "TTGCCCCC", "IIIIIIII", "ACGTACGT",
       kCorrected, "TTGCACCC", true, false},
      {"the counts already decide, the holder is their choice",
       {{"GTACACCC", 999, {"ACGTACGT"}}, {"GTACCCTC", 0, {}}}, "GTACCCCC", "IIIIIIII", "ACGTACGT", kCorrected,
       "GTACACCC", false, false},
      {"a UMI with an N: as without molecules",
       {{"ACTCACCC", 9, {"ACGTACGT"}}, {"ACTCCCTC", 9, {}}}, "ACTCCCCC", "IIIIIIII", "ACGTNCGT", kMiss, nullptr,
       false, true},
      {"the qualities point away from the holder, strongly: left",
       {{"CAGCACCC", 9, {"ACGTACGT"}}, {"CAGCCCTC", 9, {}}}, "CAGCCCCC", "IIIIII#I", "ACGTACGT", kMiss, nullptr,
       false, true},
      {"a code held by two cells beside a holder",
       {{"CTTCACCC", 9, {"ACGTACGT"}}, {"CTTCCCTC", 0, {}}, {"CTTCCCTC", 0, {}}}, "CTTCCCCC", "IIIIIIII",
       "ACGTACGT", kCorrected, "CTTCACCC", true, false},
  };
  return table;
}

// All cases share one index, one count array and one molecule set, so a search also runs among the
// other cases' cells; the distinct prefixes keep those from becoming candidates.
TEST(MoleculeEvidence, ConstructedCases) {
  constexpr uint32_t kWidth = 64;
  PositionIndex index(64);
  CellCounts counts(kWidth, kWidth);
  std::vector<std::string> barcodes;
  std::vector<uint64_t> keys;
  for (const MoleculeCase& c : cases()) {
    for (const Cell& cell : c.cells) {
      // Cells lie along row y = 0 in table order, so x is also the cell's place in barcodes. That
      // is how a found position is turned back into a barcode below; k must stay under kWidth.
      const uint32_t k = static_cast<uint32_t>(barcodes.size());
      index.addCell(codeOf(cell.barcode), CoordPairToInt(k, 0));
      counts.data()[k] = cell.exactReads;
      barcodes.push_back(cell.barcode);
      for (const char* umi : cell.umis) {
        uint32_t code = 0;
        ASSERT_TRUE(MoleculeSet::umiCode(umi, &code));
        keys.push_back(MoleculeSet::key(counts.cellOf(CoordPairToInt(k, 0)), code));
      }
    }
  }
  // Keys were gathered in table order; the set is given them ascending and without repeats.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const MoleculeSet molecules(keys);
  // Three exact reads a molecule: s = 0.94.
  const MoleculeEvidence evidence = MoleculeEvidence::of(1, 3);
  for (const MoleculeCase& c : cases()) {
    PosteriorModel model;
    PosteriorInputs in;
    in.counts = &counts;
    in.model = &model;
    in.quality = c.quality;
    in.molecules = &molecules;
    in.evidence = &evidence;
    in.umi = c.umi;
    const SearchResult got = searchBarcode(index, codeOf(c.read), 16, Correction::Posterior, &in);
    EXPECT_EQ(got.outcome, c.outcome) << c.what << " (posterior " << got.posterior << ")";
    EXPECT_EQ(got.ambiguous, c.ambiguous) << c.what;
    EXPECT_EQ(got.byMolecule, c.byMolecule) << c.what;
    // A miss has no cell to look up, and a wrong outcome has already been reported, so its
    // position is not used as a subscript.
    if (c.outcome == kMiss || got.outcome != c.outcome) continue;
    EXPECT_EQ(barcodes[packedX(got.packedPosition)], c.cell) << c.what;
    EXPECT_GE(got.posterior, model.threshold) << c.what;

    // Without the set: the rule's own answer, never by molecule.
    in.molecules = nullptr;
    // Only the set is withdrawn; the evidence and UMI stay in the inputs, so the null set alone
    // must turn the molecule rule off.
    const SearchResult plain = searchBarcode(index, codeOf(c.read), 16, Correction::Posterior, &in);
    EXPECT_FALSE(plain.byMolecule) << c.what;
    // With 999 reads against 0 the counts find the holder unaided, so both searches must agree.
    // With 9 against 9 the plain search must not give that cell.
    const bool sameCell = plain.outcome == kCorrected && plain.packedPosition == got.packedPosition;
    EXPECT_EQ(sameCell, !c.byMolecule) << c.what;
  }
}

// The figures are computed from r and must be recovered from D alone. For r = 0.5, D is about
// 0.787 and s about 0.393; for r = 8, s would be 0.9997 and is held at 0.99. At the other end, ten
// molecules in ten reads give 0.01, not 0.
TEST(MoleculeEvidence, RunFiguresFollowThePoissonModel) {
  // D = (1 - e^-r) / r, s = 1 - e^-r.
  for (const double r : {0.5, 1.5, 3.5, 8.0}) {
    const double d = (1 - std::exp(-r)) / r;
    // The cast drops less than one molecule in 1e9 reads, which keeps D within the 1e-9 tolerance
    // checked below.
    const MoleculeEvidence e = MoleculeEvidence::of(static_cast<uint64_t>(d * 1e9), 1000000000);
    EXPECT_NEAR(e.seen, std::min(0.99, 1 - std::exp(-r)), 1e-6) << r;
    EXPECT_NEAR(e.moleculesPerRead, d, 1e-9) << r;
  }
  // Every read its own molecule: no other reads to see.
  EXPECT_NEAR(MoleculeEvidence::of(10, 10).seen, 0.01, 1e-12);
}

TEST(MoleculeSet, FindsWhatItHoldsAndUnitesExactly) {
  std::mt19937_64 rng(38);
  for (const size_t n : {0, 1, 63, 64, 1000, 200000}) {
    std::vector<uint64_t> a, b;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t key = MoleculeSet::key(rng() % 5000000, static_cast<uint32_t>(rng() % 1024));
      (i % 3 == 0 ? b : a).push_back(key);
      // Key 7 goes to both lists, while key 21 goes to b twice, so b needs its repeats removed as
      // well. With n = 1 the only key is in b and a is empty, which covers a union with an empty
      // side.
      if (i % 7 == 0) b.push_back(key);  // in both
    }
    for (std::vector<uint64_t>* v : {&a, &b}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    const std::vector<uint64_t> all = MoleculeSet::unite(a.data(), a.size(), b.data(), b.size());
    std::vector<uint64_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(all, expected) << n;
    EXPECT_TRUE(MoleculeSet::sortedUnique(all.data(), all.size()));
    const MoleculeSet set(all);
    const MoleculeSet view = MoleculeSet::view(all.data(), all.size());
    for (const uint64_t key : all) {
      ASSERT_TRUE(set.contains(key)) << n;
      ASSERT_TRUE(view.contains(key)) << n;
    }
    size_t absentFound = 0;
    for (int i = 0; i < 20000; ++i) {
      // The ranges are wider than those the keys were drawn from (5000000 and 1024), so many
      // probes fall outside anything held.
      const uint64_t key = MoleculeSet::key(rng() % 6000000, static_cast<uint32_t>(rng() % 2048));
      // Counts disagreement with a binary search in either direction: a key wrongly found or one
      // wrongly missed.
      absentFound += set.contains(key) != std::binary_search(all.begin(), all.end(), key);
    }
    EXPECT_EQ(absentFound, 0u) << n;
    EXPECT_FALSE(set.contains(~uint64_t{0}));
  }
}

// The code must equal barcodeCode's for the same bases. An N, lower case or an empty UMI is
// refused through the return value, and the code is not examined then.
TEST(MoleculeSet, UmiCodesTakeOnlyTheFourBases) {
  uint32_t code = 0;
  EXPECT_TRUE(MoleculeSet::umiCode("ACGT", &code));
  EXPECT_EQ(code, codeOf("ACGT"));
  EXPECT_FALSE(MoleculeSet::umiCode("ACNT", &code));
  EXPECT_FALSE(MoleculeSet::umiCode("acgt", &code));
  EXPECT_FALSE(MoleculeSet::umiCode("", &code));
}

}  // namespace
