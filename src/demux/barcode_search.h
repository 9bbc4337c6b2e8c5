// The barcode search of one read pair: the code itself, then its variants one
// error away, under one of the correction rules.
//
// The library's rule (`Correction::First`) tries each single-bit variant from
// the lowest bit upward and the first code present ends the search. The
// others exist because that rule is only trustworthy on a sparse chip: a
// chip of N random codes fills N / 2^32 of the code space, and on a dense one
// a read with one error often has several cells one bit away. Every mode also
// tells whether two or more cells were one error away (`ambiguous`), which is
// what a user needs to know to choose.
#pragma once

#include <cstdint>
#include <string_view>

#include "demux/cell_counts.h"
#include "demux/correction.h"
#include "demux/molecule_set.h"
#include "demux/position_index.h"
#include "demux/posterior_model.h"

enum class SearchOutcome { CleanHit, SingleErrorHit, Miss };

struct SearchResult {
  SearchOutcome outcome;
  uint32_t packedPosition;  // of the matched code; meaningful for hits only
  uint32_t code = 0;        // the matched code; meaningful for hits only
  // No exact hit, and two or more cells one error away (by the mode's
  // notion of one error: a bit flip, or for Substitution any other base);
  // under Posterior, such a pair left because no candidate reached the
  // threshold.
  bool ambiguous = false;
  // Under Posterior, the corrected cell's posterior; 0 otherwise.
  double posterior = 0;
  // Under Posterior, assigned only thanks to molecule evidence.
  bool byMolecule = false;
  // The code itself is held by two or more cells: a miss that no correction
  // could help, lost to the chip.
  bool duplicateCode = false;
};

// What the posterior rule weighs its candidates by (see posterior_model.h).
struct PosteriorInputs {
  const CellCounts* counts = nullptr;  // the run's exact reads per cell
  const PosteriorModel* model = nullptr;
  std::string_view quality;            // the barcode's qualities; empty for FASTA
  // The molecule evidence: the set (null: none), its run-wide figures and
  // the read's UMI (its bases).
  const MoleculeSet* molecules = nullptr;
  const MoleculeEvidence* evidence = nullptr;
  std::string_view umi;
};

// Cells that the variants of one search found, and the first of them.
struct VariantCells {
  int cells = 0;   // a code found in two or more cells counts two
  int first = -1;  // the first variant found, in the order tried
  uint32_t firstValue = 0;
};

// Looks up the `count` probes in order (their slots already requested) and
// counts the cells found, stopping once two are known.
inline VariantCells findVariants(const PositionIndex& index, const PositionIndex::Probe* variants,
                                 int count) {
  VariantCells found;
  for (int i = 0; i < count; ++i) {
    uint32_t value = 0;
    if (!index.find(variants[i], &value)) continue;
    found.cells += value == PositionIndex::kAmbiguous ? 2 : 1;
    if (found.first >= 0) break;
    found.first = i;
    found.firstValue = value;
    if (found.cells >= 2) break;
  }
  return found;
}

// The posterior rule over the `count` substitution variants of a code with
// no exact hit (their slots already requested): the best candidate's
// posterior, and the pair assigned when it reaches the threshold.
inline SearchResult weighCandidates(const PositionIndex& index, const PositionIndex::Probe* variants, int count,
                                    uint32_t code, const PosteriorInputs& in) {
  int found[48];
  uint32_t values[48];
  int n = 0, cells = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t value = 0;
    if (!index.find(variants[i], &value)) continue;
    found[n] = i;
    values[n++] = value;
    cells += value == PositionIndex::kAmbiguous ? 2 : 1;
    if (value != PositionIndex::kAmbiguous) in.counts->prefetch(value);
  }
  SearchResult result{SearchOutcome::Miss, 0};
  if (n == 0) return result;
  const QualityWeights& weights = qualityWeights();
  auto likelihood = [&](int variant) {
    const size_t position = static_cast<size_t>(variant / 3);
    return position < in.quality.size() ? weights[static_cast<unsigned char>(in.quality[position])] : 1.0;
  };
  uint32_t umi = 0;
  const bool molecules = in.molecules != nullptr && MoleculeSet::umiCode(in.umi, &umi);
  // Without molecules (plain) and with them (weighed); they agree when the
  // run has no molecules.
  double maxPrior = 0, total = 0, bestWeight = -1, plainTotal = 0, plainBestWeight = -1;
  int best = -1, plainBest = -1;
  for (int j = 0; j < n; ++j) {
    if (values[j] == PositionIndex::kAmbiguous) continue;
    const uint32_t reads = in.counts->at(values[j]);
    const double prior = reads + in.model->pseudocount;
    if (prior > maxPrior) maxPrior = prior;
    const double plain = prior * likelihood(found[j]);
    double weight = plain;
    if (molecules) {
      const bool holds = reads > 0 && in.molecules->contains(MoleculeSet::key(in.counts->cellOf(values[j]), umi));
      weight *= in.evidence->factor(holds, reads, in.umi.size());
      plainTotal += plain;
      if (plain > plainBestWeight) {
        plainBestWeight = plain;
        plainBest = j;
      }
    }
    total += weight;
    if (weight > bestWeight) {
      bestWeight = weight;
      best = j;
    }
  }
  for (int j = 0; j < n; ++j) {
    if (values[j] != PositionIndex::kAmbiguous) continue;
    const double plain = maxPrior * likelihood(found[j]);
    total += molecules ? plain * (1 - in.evidence->seen) : plain;
    plainTotal += plain;
  }
  const double posterior = best < 0 || total <= 0 ? 0 : bestWeight / total;
  if (best >= 0 && posterior >= in.model->threshold) {
    result.outcome = SearchOutcome::SingleErrorHit;
    result.packedPosition = values[best];
    result.code = code ^ ((found[best] % 3 + 1u) << (2 * (found[best] / 3)));
    result.posterior = posterior;
    if (molecules) {
      const double plainPosterior = plainBest < 0 || plainTotal <= 0 ? 0 : plainBestWeight / plainTotal;
      result.byMolecule = plainBest != best || plainPosterior < in.model->threshold;
    }
  } else {
    result.ambiguous = cells >= 2;
  }
  return result;
}

// `flips` is the flip count, twice the barcode length. A search that ends on
// an ambiguous code is a miss: its cells cannot be told apart. A code found
// in two or more cells is a miss in every mode and not counted as ambiguous
// (the chip itself cannot tell those cells apart).
// Correction::Posterior needs `posterior` (the other rules ignore it).
inline SearchResult searchBarcode(const PositionIndex& index, uint32_t code, int32_t flips,
                                  Correction mode = Correction::First,
                                  const PosteriorInputs* posterior = nullptr) {
  const PositionIndex::Probe exact = index.probe(code);
  uint32_t value = 0;
  if (index.find(exact, &value)) {
    if (value == PositionIndex::kAmbiguous) {
      SearchResult lost{SearchOutcome::Miss, 0};
      lost.duplicateCode = true;
      return lost;
    }
    return {SearchOutcome::CleanHit, value, code};
  }
  if (mode == Correction::Exact || flips <= 0) return {SearchOutcome::Miss, 0};

  // The variants' probes cost one XOR each; all their slots are requested
  // before the first is examined, so the memory latencies overlap.
  PositionIndex::Probe variants[48];
  int count = 0;
  if (mode == Correction::Substitution || mode == Correction::Posterior) {
    // The three other bases at each of the code's 16 positions: the two
    // single-bit changes and the change of both bits.
    const int32_t positions = flips / 2 < 16 ? (flips + 1) / 2 : 16;
    for (int32_t p = 0; p < positions; ++p) {
      variants[count++] = index.flipped(exact, 2 * p);
      variants[count++] = index.flipped(exact, 2 * p + 1);
      variants[count++] = index.withMask(exact, 3u << (2 * p));
    }
  } else {
    // Bit numbers wrap at 32, so flips beyond 32 only repeat earlier candidates.
    count = flips < 32 ? flips : 32;
    for (int bit = 0; bit < count; ++bit) variants[bit] = index.flipped(exact, bit);
  }
  for (int i = 0; i < count; ++i) index.prefetch(variants[i]);
  if (mode == Correction::Posterior) return weighCandidates(index, variants, count, code, *posterior);

  const VariantCells found = findVariants(index, variants, count);
  SearchResult result{SearchOutcome::Miss, 0};
  result.ambiguous = found.cells >= 2;
  const bool accept = mode == Correction::First ? found.first >= 0 : found.cells == 1;
  if (accept && found.firstValue != PositionIndex::kAmbiguous) {
    result.outcome = SearchOutcome::SingleErrorHit;
    result.packedPosition = found.firstValue;
    result.code = mode == Correction::Substitution
                      ? code ^ ((found.first % 3 + 1u) << (2 * (found.first / 3)))
                      : code ^ (1u << found.first);
  }
  return result;
}
