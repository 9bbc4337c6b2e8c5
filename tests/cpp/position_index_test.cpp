#include "demux/position_index.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "demux/barcode_search.h"

TEST(PositionIndex, NewCodesMapDuplicatesBecomeAmbiguous) {
  PositionIndex index(4);
  index.addCell(7, 0);
  index.addCell(9, 1);
  index.addCell(7, 5);
  index.addCell(7, 6);
  uint32_t value = 123;
  EXPECT_TRUE(index.lookup(9, &value));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(index.lookup(7, &value));
  EXPECT_EQ(value, PositionIndex::kAmbiguous);
  EXPECT_FALSE(index.lookup(8, &value));
  EXPECT_FALSE(index.lookup(0, &value));
  EXPECT_EQ(index.size(), 2u);
}

TEST(PositionIndex, EmptyIndexFindsNothing) {
  PositionIndex index(0);
  uint32_t value;
  for (uint32_t code : {0u, 1u, 0xFFFFFFFFu}) EXPECT_FALSE(index.lookup(code, &value));
}

TEST(PositionIndex, AgreesWithAReferenceMapWhenFull) {
  // Filled to its designed load, with many duplicates and probe chains that
  // wrap around the end of the table.
  std::mt19937 rng(12345);
  const uint64_t cells = 200000;
  std::vector<uint32_t> codes(cells);
  for (auto& c : codes) c = rng() % 150000 + 1;
  PositionIndex index(cells);
  std::unordered_map<uint32_t, uint32_t> reference;
  for (uint64_t k = 0; k < cells; ++k) {
    auto [it, inserted] = reference.emplace(codes[k], static_cast<uint32_t>(k));
    if (!inserted) it->second = PositionIndex::kAmbiguous;
    index.addCell(codes[k], static_cast<uint32_t>(k));
  }
  EXPECT_EQ(index.size(), reference.size());
  EXPECT_LE(index.memoryBytes(), 9 * cells);
  for (uint32_t code = 0; code < 160000; ++code) {
    uint32_t value = 0;
    const auto it = reference.find(code);
    ASSERT_EQ(index.lookup(code, &value), it != reference.end()) << code;
    if (it != reference.end()) ASSERT_EQ(value, it->second) << code;
  }
}

TEST(BarcodeSearch, OutcomesAndOrder) {
  PositionIndex index(8);
  index.addCell(0b1000, 11);           // exact target
  index.addCell(0b0101 ^ 0b0001, 21);  // variant of 0b0101 with bit 0 inverted
  index.addCell(0b0101 ^ 0b0100, 22);  // variant with bit 2 inverted
  index.addCell((1u << 31) | 0x10000, 31);  // variant of 0x10000 with bit 31
  index.addCell(0b110000, 40);         // duplicated code
  index.addCell(0b110000, 41);
  index.addCell(64, 0);                // stands only at cell 0: position 0, not ambiguous

  struct Case {
    uint32_t code;
    int32_t flips;
    SearchOutcome outcome;
    uint32_t packed;
  } cases[] = {
      {0b1000, 0, SearchOutcome::CleanHit, 11},
      {0b0101, 32, SearchOutcome::SingleErrorHit, 21},  // lowest inverted bit wins
      {0b0101, 0, SearchOutcome::Miss, 0},              // no flips allowed
      {0x10000, 32, SearchOutcome::SingleErrorHit, 31},   // highest bit reached
      {0x10000, 31, SearchOutcome::Miss, 0},              // bit 31 not tried
      {0x10000, 100, SearchOutcome::SingleErrorHit, 31},  // flips wrap at 32
      {0x200, 32, SearchOutcome::Miss, 0},  // its variant 0 is never a key
      {0b110000, 32, SearchOutcome::Miss, 0},           // ambiguous exact
      {0b110001, 32, SearchOutcome::Miss, 0},           // first variant found is ambiguous
      {65, 32, SearchOutcome::SingleErrorHit, 0},
      {64, 0, SearchOutcome::CleanHit, 0},
  };
  for (const Case& c : cases) {
    const SearchResult r = searchBarcode(index, c.code, c.flips);
    EXPECT_EQ(r.outcome, c.outcome) << c.code << " flips " << c.flips;
    if (c.outcome != SearchOutcome::Miss) EXPECT_EQ(r.packedPosition, c.packed) << c.code;
  }
}
