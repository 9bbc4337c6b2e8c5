// Constructed barcode neighbourhoods and what each correction rule makes of
// them: no cell near, one cell one bit away, two, an exact hit with a cell
// beside it, a cell one both-bits substitution away, a code one bit away held
// by two cells, the read's own code held by two cells (a miss in every rule,
// counted as a duplicate code), and a bit-flip neighbour beside a both-bits
// one. Each case
// has its own 3-base prefix, two bases away from every other case's, so no
// read is near another case's cells. Shared by the search's tests and the
// program's.
#pragma once

#include <vector>

#include "demux/barcode_search.h"
#include "demux/correction.h"

namespace testing_support {

constexpr Correction kModes[] = {Correction::First, Correction::Unique, Correction::Exact,
                                 Correction::Substitution};

struct Expected {
  SearchOutcome outcome;
  const char* cell;  // the barcode of the cell found, for hits
  bool ambiguous;
  bool duplicateCode = false;  // the read's exact code is held by two or more cells
};

struct CorrectionCase {
  const char* what;
  std::vector<const char*> cells;
  const char* read;
  Expected byMode[4];  // first, unique, exact, substitution
};

constexpr SearchOutcome kClean = SearchOutcome::CleanHit;
constexpr SearchOutcome kCorrected = SearchOutcome::SingleErrorHit;
constexpr SearchOutcome kMiss = SearchOutcome::Miss;

inline const std::vector<CorrectionCase>& correctionCases() {
  static const std::vector<CorrectionCase> table = {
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
      {"the read's code held by two cells", {"TGTGAAA", "TGTGAAA"}, "TGTGAAA",
       {{kMiss, "", false, true}, {kMiss, "", false, true}, {kMiss, "", false, true}, {kMiss, "", false, true}}},
      {"one cell one bit away, another a both-bits substitution away", {"GTCCCAC", "GTCGCAC"},
       "GTCACAC",
       {{kCorrected, "GTCCCAC", false}, {kCorrected, "GTCCCAC", false}, {kMiss, "", false},
        {kMiss, "", true}}},
  };
  return table;
}

}  // namespace testing_support
