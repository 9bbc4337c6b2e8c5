// The barcode search of one read pair: the code itself, then each single-bit
// variant from the lowest bit upward; the first code present ends the search.
#pragma once

#include <cstdint>

#include "demux/position_index.h"

enum class SearchOutcome { CleanHit, SingleErrorHit, Miss };

struct SearchResult {
  SearchOutcome outcome;
  uint32_t packedPosition;  // of the matched code; meaningful for hits only
  // The code found in the index: the searched code for a clean hit, the
  // variant with one bit inverted for a single-error hit; 0 for a miss.
  uint32_t matchedCode;
};

// `flips` is the flip count, twice the barcode length. A search that ends on
// an ambiguous code is a miss: its cells cannot be told apart.
inline SearchResult searchBarcode(const PositionIndex& index, uint32_t code, int32_t flips) {
  const PositionIndex::Probe exact = index.probe(code);
  uint32_t value = 0;
  if (index.find(exact, &value)) {
    if (value == PositionIndex::kAmbiguous) return {SearchOutcome::Miss, 0, 0};
    return {SearchOutcome::CleanHit, value, code};
  }
  // Bit numbers wrap at 32, so flips beyond 32 only repeat earlier candidates.
  // The variants' probes cost one XOR each; all their slots are requested
  // before the first is examined, so the memory latencies overlap.
  const int32_t distinct = flips < 32 ? flips : 32;
  PositionIndex::Probe variants[32];
  for (int32_t bit = 0; bit < distinct; ++bit) {
    variants[bit] = index.flipped(exact, bit);
    index.prefetch(variants[bit]);
  }
  for (int32_t bit = 0; bit < distinct; ++bit) {
    if (index.find(variants[bit], &value)) {
      if (value == PositionIndex::kAmbiguous) return {SearchOutcome::Miss, 0, 0};
      return {SearchOutcome::SingleErrorHit, value, code ^ (uint32_t{1} << bit)};
    }
  }
  return {SearchOutcome::Miss, 0, 0};
}
