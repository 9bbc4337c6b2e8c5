// The barcode search over an index built from a cell buffer against the
// search written out over a plain map, for flip counts below, at and above 32.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "demux/barcode_search.h"
#include "demux/position_index.h"

namespace {

using Map = std::unordered_map<uint32_t, uint32_t>;

// Tries the exact code, then flips bit 0, bit 1 and so on; the first code present in the map
// decides. An ambiguous entry also counts as present, so it ends the search as a miss and no later
// bit is tried.
SearchResult referenceSearch(const Map& map, uint32_t code, int32_t flips) {
  auto outcomeOf = [&](uint32_t candidate, SearchOutcome hit, SearchResult* result) {
    const auto it = map.find(candidate);
    if (it == map.end()) return false;
    *result = it->second == PositionIndex::kAmbiguous ? SearchResult{SearchOutcome::Miss, 0, 0}
                                                      : SearchResult{hit, it->second, candidate};
    return true;
  };
  SearchResult result{SearchOutcome::Miss, 0, 0};
  if (outcomeOf(code, SearchOutcome::CleanHit, &result)) return result;
  for (int32_t i = 0; i < flips; ++i) {
    // The modulo keeps the shift below 32, as a wider one is undefined. Flip counts above 32 only
    // probe again codes that were already absent, so 33, 64 and 100 must agree with 32.
    if (outcomeOf(code ^ (1u << (i % 32)), SearchOutcome::SingleErrorHit, &result)) return result;
  }
  return {SearchOutcome::Miss, 0, 0};
}

TEST(BarcodeSearchReference, AgreesWithTheWrittenOutSearch) {
  std::mt19937 rng(99);
  // Dense small codes (many single-bit neighbours), random codes, repeats.
  std::vector<uint32_t> cells;
  for (int i = 0; i < 3000; ++i) cells.push_back(rng() % 20000 + 1);
  for (int i = 0; i < 60000; ++i) cells.push_back(static_cast<uint32_t>(rng()));
  for (int i = 0; i < 2000; ++i) cells.push_back(cells[rng() % cells.size()]);
  cells.push_back(0x80000000u);
  Map map;
  for (uint64_t k = 0; k < cells.size(); ++k) {
    // The map first holds the plain cell number k. A second or later cell with the same code turns
    // the entry ambiguous for good.
    const auto [it, inserted] = map.emplace(cells[k], static_cast<uint32_t>(k));
    if (!inserted) it->second = PositionIndex::kAmbiguous;
  }
  PositionIndex::CellBuffer buffer(cells.size());
  std::copy(cells.begin(), cells.end(), buffer.data());
  // Cell k packs to x = k mod 65536 (high half), y = k div 65536 (low half).
  const PositionIndex index = PositionIndex::fromCells(std::move(buffer), 65536);
  // Brings the map's cell numbers into the index's packed form before any comparison: cell 5
  // becomes 5 << 16 = 327680. The ambiguous marker must be skipped, or it would turn into an
  // ordinary position.
  for (auto& entry : map) {
    if (entry.second != PositionIndex::kAmbiguous) entry.second = entry.second % 65536 << 16 | entry.second / 65536;
  }

  std::vector<uint32_t> queries = {0, 1, 0x80000000u, 0xFFFFFFFFu};
  // Each round asks for a code that is present, one a single bit from it, a small code in or just
  // past the dense range, and a random one.
  for (int i = 0; i < 20000; ++i) {
    const uint32_t key = cells[rng() % cells.size()];
    queries.push_back(key);
    queries.push_back(key ^ (1u << (rng() % 32)));
    queries.push_back(static_cast<uint32_t>(rng()) % 40000);
    queries.push_back(static_cast<uint32_t>(rng()));
  }
  for (uint32_t code : queries) {
    for (int32_t flips : {0, 1, 8, 31, 32, 33, 64, 100}) {
      const SearchResult expected = referenceSearch(map, code, flips);
      const SearchResult got = searchBarcode(index, code, flips);
      ASSERT_EQ(got.outcome, expected.outcome) << code << " flips " << flips;
      // On a miss only the outcome is compared; position and code are checked for hits alone.
      if (expected.outcome != SearchOutcome::Miss) {
        ASSERT_EQ(got.packedPosition, expected.packedPosition) << code << " flips " << flips;
        ASSERT_EQ(got.code, expected.code) << code << " flips " << flips;
      }
    }
  }
}

}  // namespace
