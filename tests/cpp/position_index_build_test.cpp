// The partitioned build of PositionIndex::fromCells against a plain map, on
// inputs that take each of its paths: staged and sorted partitions, runs
// crossing partition boundaries, a tail that has to grow, and the direct
// insertion used for small or skewed inputs; each from cells of its own and
// from cells read into the index's CellBuffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <unordered_map>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/position_index.h"

namespace {

// What the index must hold: cell k maps to its packed position, a code in
// two or more cells to kAmbiguous.
std::unordered_map<uint32_t, uint32_t> expectedIndex(const std::vector<uint32_t>& cells,
                                                     uint32_t xExtent) {
  std::unordered_map<uint32_t, uint32_t> expected;
  for (uint64_t k = 0; k < cells.size(); ++k) {
    if (cells[k] == 0) continue;
    const uint32_t packed = CoordPairToInt(static_cast<uint32_t>(k % xExtent),
                                           static_cast<uint32_t>(k / xExtent));
    auto [it, inserted] = expected.emplace(cells[k], packed);
    if (!inserted) it->second = PositionIndex::kAmbiguous;
  }
  return expected;
}

void expectSameContent(const PositionIndex& index, const std::vector<uint32_t>& cells,
                       uint32_t xExtent, const std::vector<uint32_t>& absent) {
  const auto expected = expectedIndex(cells, xExtent);
  ASSERT_EQ(index.size(), expected.size());
  for (const auto& [code, packed] : expected) {
    uint32_t value = 0;
    ASSERT_TRUE(index.lookup(code, &value)) << code;
    ASSERT_EQ(value, packed) << code;
  }
  for (uint32_t code : absent) {
    uint32_t value = 0;
    if (expected.count(code) == 0) ASSERT_FALSE(index.lookup(code, &value)) << code;
  }
}

// The index of `cells` built from the cells in place and from a copy read
// into a CellBuffer, in this order.
std::vector<PositionIndex> bothBuilds(const std::vector<uint32_t>& cells, uint32_t xExtent) {
  std::vector<PositionIndex> built;
  built.push_back(PositionIndex::fromCells(cells.data(), cells.size(), xExtent));
  PositionIndex::CellBuffer buffer(cells.size());
  EXPECT_EQ(buffer.size(), cells.size());
  for (uint64_t k = 0; k < cells.size(); ++k) EXPECT_EQ(buffer.data()[k], 0u);  // zero-filled
  if (!cells.empty()) std::memcpy(buffer.data(), cells.data(), cells.size() * sizeof(uint32_t));
  built.push_back(PositionIndex::fromCells(std::move(buffer), xExtent));
  return built;
}

std::vector<uint32_t> randomCodes(std::mt19937& rng, size_t n) {
  std::vector<uint32_t> codes(n);
  for (auto& c : codes) c = static_cast<uint32_t>(rng());
  return codes;
}

// Codes whose tags are 1, 2, ..., n: their homes are the last home slots, so
// they pile up at the end of the table. Tags are a linear bijection of codes
// over GF(2); this inverts it from the tags of the 32 single bits.
std::vector<uint32_t> codesWithSmallTags(uint32_t n) {
  // Rows of the augmented system: tag bits -> code bits.
  const PositionIndex any(0);
  uint32_t tagOfBit[32], codeOfRow[32];
  for (int b = 0; b < 32; ++b) {
    tagOfBit[b] = any.probe(1u << b).tag;
    codeOfRow[b] = 1u << b;
  }
  // Gauss-Jordan: make tagOfBit[b] the single bit b.
  for (int b = 0; b < 32; ++b) {
    int pivot = b;
    while ((tagOfBit[pivot] >> b & 1u) == 0) ++pivot;
    std::swap(tagOfBit[b], tagOfBit[pivot]);
    std::swap(codeOfRow[b], codeOfRow[pivot]);
    for (int r = 0; r < 32; ++r) {
      if (r != b && (tagOfBit[r] >> b & 1u) != 0) {
        tagOfBit[r] ^= tagOfBit[b];
        codeOfRow[r] ^= codeOfRow[b];
      }
    }
  }
  std::vector<uint32_t> codes;
  for (uint32_t tag = 1; tag <= n; ++tag) {
    uint32_t code = 0;
    for (int b = 0; b < 32; ++b) {
      if ((tag >> b & 1u) != 0) code ^= codeOfRow[b];
    }
    codes.push_back(code);
  }
  return codes;
}

TEST(PositionIndexBuild, LargeRandomMatrixWithEmptyAndRepeatedCells) {
  std::mt19937 rng(7);
  std::vector<uint32_t> cells = randomCodes(rng, 300000);
  for (size_t k = 0; k < cells.size(); k += 50) cells[k] = 0;          // empty cells
  for (size_t k = 7; k < cells.size(); k += 97) cells[k] = cells[k / 3];  // repeats
  const std::vector<uint32_t> absent = randomCodes(rng, 100000);
  const std::vector<PositionIndex> built = bothBuilds(cells, 600);
  for (const PositionIndex& index : built) expectSameContent(index, cells, 600, absent);
  // A table of its own takes at most 9 bytes per key; one built over its
  // cell buffer at most 9 beyond the buffer's 4 bytes per cell.
  EXPECT_LE(built[0].memoryBytes(), 9 * built[0].size());
  EXPECT_LE(built[1].memoryBytes(), 9 * built[1].size() + 4 * cells.size());
}

TEST(PositionIndexBuild, DenseSmallCodesGiveLongRunsAcrossPartitions) {
  // Codes from a narrow range, each repeated a few times: many duplicates,
  // and the tags of consecutive codes spread over every partition.
  std::vector<uint32_t> cells(400000);
  for (size_t k = 0; k < cells.size(); ++k) cells[k] = static_cast<uint32_t>(k * 2654435761u % 150000 + 1);
  std::vector<uint32_t> absent;
  for (uint32_t code = 0; code < 200000; ++code) absent.push_back(code);
  for (const PositionIndex& index : bothBuilds(cells, 65536)) expectSameContent(index, cells, 65536, absent);
}

TEST(PositionIndexBuild, KeysPilingUpAtTheEndGrowTheTail) {
  // 6000 keys share the last home slot, more than the initial tail holds.
  // Alone they are inserted directly; among 70000 random keys, staged.
  std::mt19937 rng(11);
  for (size_t others : {size_t{0}, size_t{70000}}) {
    std::vector<uint32_t> cells = randomCodes(rng, others);
    const std::vector<uint32_t> pile = codesWithSmallTags(6000);
    cells.insert(cells.end(), pile.begin(), pile.end());
    cells.push_back(pile[5]);  // one repeated code among them
    const std::vector<uint32_t> absent = randomCodes(rng, 1000);
    for (const PositionIndex& index : bothBuilds(cells, 1000)) expectSameContent(index, cells, 1000, absent);

    PositionIndex oneByOne(cells.size());
    for (uint64_t k = 0; k < cells.size(); ++k) {
      oneByOne.addCell(cells[k], CoordPairToInt(static_cast<uint32_t>(k % 1000),
                                                static_cast<uint32_t>(k / 1000)));
    }
    expectSameContent(oneByOne, cells, 1000, {});
  }
}

TEST(PositionIndexBuild, SmallAndDegenerateInputs) {
  struct Case {
    const char* what;
    std::vector<uint32_t> cells;
  } cases[] = {
      {"no cells", {}},
      {"only empty cells", {0, 0, 0}},
      {"one code in every cell", std::vector<uint32_t>(100000, 42)},
      {"code at cell 0 only", {9, 0, 5, 5}},
      {"highest code", {0xFFFFFFFFu, 1, 0xFFFFFFFFu - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const PositionIndex& index : bothBuilds(c.cells, 2)) {
      expectSameContent(index, c.cells, 2, {0, 1, 2, 42, 0xFFFFFFFFu});
    }
  }
}

// The table of a build whose parts run in the order `runParts` gives.
std::vector<uint64_t> tableOf(const std::vector<uint32_t>& cells, uint32_t xExtent, bool ownCells,
                              const PartRunner& runParts) {
  PositionIndex index;
  if (ownCells) {
    index = PositionIndex::fromCells(cells.data(), cells.size(), xExtent, runParts);
  } else {
    PositionIndex::CellBuffer buffer(cells.size());
    if (!cells.empty()) std::memcpy(buffer.data(), cells.data(), cells.size() * sizeof(uint32_t));
    index = PositionIndex::fromCells(std::move(buffer), xExtent, runParts);
  }
  const PositionIndex::Table t = index.table();
  std::vector<uint64_t> words(t.slotCount + 2);
  std::memcpy(words.data(), t.slots, t.slotCount * PositionIndex::kSlotBytes);
  words[t.slotCount] = t.homeSlots;
  words[t.slotCount + 1] = t.keys;
  return words;
}

TEST(PositionIndexBuild, AnyOrderOfItsPartsGivesTheSameTable) {
  // The parts backwards, and the odd ones before the even ones: a build that
  // depended on the order of its parts (or let one part read what another
  // writes) would differ.
  const PartRunner backwards = [](size_t parts, const std::function<void(size_t)>& work) {
    for (size_t p = parts; p-- > 0;) work(p);
  };
  const PartRunner oddFirst = [](size_t parts, const std::function<void(size_t)>& work) {
    for (size_t p = 1; p < parts; p += 2) work(p);
    for (size_t p = 0; p < parts; p += 2) work(p);
  };
  std::mt19937 rng(5);
  std::vector<uint32_t> large = randomCodes(rng, 2200000);  // two ranges of cells
  for (size_t k = 0; k < large.size(); k += 37) large[k] = large[k / 5];
  std::vector<uint32_t> piled = randomCodes(rng, 70000);
  const std::vector<uint32_t> pile = codesWithSmallTags(6000);
  piled.insert(piled.end(), pile.begin(), pile.end());
  const std::vector<uint32_t> skewed(200000, 77);  // staged apart from the table
  for (const std::vector<uint32_t>* cells : std::vector<const std::vector<uint32_t>*>{&large, &piled, &skewed}) {
    for (bool ownCells : {true, false}) {
      const std::vector<uint64_t> inOrder = tableOf(*cells, 1000, ownCells, runPartsInOrder);
      EXPECT_EQ(tableOf(*cells, 1000, ownCells, backwards), inOrder) << cells->size() << " " << ownCells;
      EXPECT_EQ(tableOf(*cells, 1000, ownCells, oddFirst), inOrder) << cells->size() << " " << ownCells;
    }
  }
  // Built cell by cell, the same slots.
  PositionIndex oneByOne(piled.size());
  for (uint64_t k = 0; k < piled.size(); ++k) {
    oneByOne.addCell(piled[k], CoordPairToInt(static_cast<uint32_t>(k % 1000), static_cast<uint32_t>(k / 1000)));
  }
  const PositionIndex::Table t = oneByOne.table();
  const PositionIndex built = PositionIndex::fromCells(piled.data(), piled.size(), 1000);
  const PositionIndex::Table u = built.table();
  ASSERT_EQ(t.homeSlots, u.homeSlots);
  const uint64_t slots = std::min(t.slotCount, u.slotCount);
  EXPECT_EQ(std::memcmp(t.slots, u.slots, slots * PositionIndex::kSlotBytes), 0);
}

TEST(PositionIndexBuild, MovedIndexKeepsItsKeys) {
  std::vector<uint32_t> cells = {11, 12, 13};
  PositionIndex built = PositionIndex::fromCells(cells.data(), cells.size(), 3);
  PositionIndex moved(std::move(built));
  uint32_t value = 0;
  EXPECT_TRUE(moved.lookup(13, &value));
  EXPECT_EQ(value, CoordPairToInt(2, 0));
  PositionIndex assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.lookup(11, &value));
  EXPECT_EQ(value, 0u);
}

}  // namespace
