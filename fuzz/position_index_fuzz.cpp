// Fuzz target of the PositionIndex: the index of a matrix's cells, built by
// fromCells and by addCell cell by cell, must agree with a plain map built
// by the index phase's rule (a new code maps to its cell's packed position,
// a repeated one to kAmbiguous) for every key and for codes that are not
// keys, and the barcode search must end as a plain search over the map does.
//
// Input layout:
//   [0-3] seed of the generated cells   [4] how many cells are generated
//   [5] share of repeated codes /256     [6] crowding: bits 0-2 how many top
//       bits of the complemented tag must be 0 (bit 7 set: must be 1), which
//       packs keys into the first (or last) home slots; bits 3-6 the share of
//       generated cells so drawn, in sixteenths, at most 4000 of them (5000
//       for the last slots, enough to outgrow the table's tail): keys crowded
//       beyond the table's load form one long run, and every insertion into
//       it moves the run
//   [7] x extent - 1; then cells of 4 bytes each, which come first.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "demux/position_index.h"
#include "fuzz_support.h"

using fuzz_support::check;

namespace {

uint64_t splitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<uint32_t> makeCells(const uint8_t* data, size_t size) {
  uint8_t head[8] = {};
  std::memcpy(head, data, size < 8 ? size : 8);
  std::vector<uint32_t> cells;
  for (size_t at = 8; at + 4 <= size; at += 4) {
    uint32_t c;
    std::memcpy(&c, data + at, 4);
    cells.push_back(c);
  }
  static const uint32_t kGenerated[8] = {0, 1, 7, 300, 5000, 72000, 80000, 100000};
  const uint32_t generated = kGenerated[head[4] % 8];
  uint64_t state = 0;
  std::memcpy(&state, head, 4);
  const int crowdBits = head[6] & 0x07;
  const bool crowdHigh = (head[6] & 0x80) != 0;
  uint64_t crowded = static_cast<uint64_t>(generated) * ((head[6] >> 3) & 0x0F) / 16;
  const uint64_t mostCrowded = crowdHigh ? 5000 : 4000;
  if (crowded > mostCrowded) crowded = mostCrowded;
  const PositionIndex tags;  // only its hash is used
  for (uint32_t i = 0; i < generated; ++i) {
    const uint64_t r = splitMix(state);
    if (!cells.empty() && (r & 0xFF) < head[5]) {
      cells.push_back(cells[(r >> 8) % cells.size()]);
      continue;
    }
    if ((r >> 8 & 0x0F) == 0) {
      cells.push_back(0);
      continue;
    }
    uint32_t code = static_cast<uint32_t>(r >> 32);
    // Draw until the code's complemented tag starts with crowdBits zeros
    // (or ones).
    for (int tries = 0; crowdBits > 0 && i < crowded && tries < (1 << 10); ++tries) {
      const uint32_t top = ~tags.probe(code).tag >> (32 - crowdBits);
      if (top == (crowdHigh ? (1u << crowdBits) - 1 : 0u)) break;
      code = static_cast<uint32_t>(splitMix(state));
    }
    cells.push_back(code);
  }
  return cells;
}

using Model = std::unordered_map<uint32_t, uint32_t>;

Model modelOf(const std::vector<uint32_t>& cells, uint32_t xExtent) {
  Model model;
  for (uint64_t k = 0; k < cells.size(); ++k) {
    if (cells[k] == 0) continue;
    const uint32_t packed = CoordPairToInt(static_cast<uint32_t>(k % xExtent),
                                           static_cast<uint32_t>(k / xExtent));
    auto inserted = model.emplace(cells[k], packed);
    if (!inserted.second) inserted.first->second = PositionIndex::kAmbiguous;
  }
  return model;
}

void checkCode(const PositionIndex& index, const Model& model, uint32_t code, const char* built) {
  uint32_t value = 0;
  const bool found = index.lookup(code, &value);
  const auto it = model.find(code);
  if (found != (it != model.end())) fuzz_support::fail(std::string(built) + ": presence of code " + std::to_string(code));
  if (found && value != it->second) fuzz_support::fail(std::string(built) + ": value of code " + std::to_string(code));
}

// The search as the run describes it, over the map.
SearchResult modelSearch(const Model& model, uint32_t code, int32_t flips) {
  auto atCode = [&](uint32_t c, SearchOutcome hit) -> SearchResult {
    const auto it = model.find(c);
    if (it->second == PositionIndex::kAmbiguous) return {SearchOutcome::Miss, 0, 0};
    return {hit, it->second, c};
  };
  if (model.count(code) != 0) return atCode(code, SearchOutcome::CleanHit);
  for (int32_t i = 0; i < flips; ++i) {
    const uint32_t variant = code ^ (1u << (i % 32));
    if (model.count(variant) != 0) return atCode(variant, SearchOutcome::SingleErrorHit);
  }
  return {SearchOutcome::Miss, 0, 0};
}

void checkIndex(const PositionIndex& index, const Model& model, const std::vector<uint32_t>& probes,
                const char* built) {
  check(index.size() == model.size(), std::string(built) + ": size " + std::to_string(index.size()) +
                                          ", expected " + std::to_string(model.size()));
  for (const auto& entry : model) checkCode(index, model, entry.first, built);
  for (uint32_t code : probes) checkCode(index, model, code, built);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint32_t> cells = makeCells(data, size);
  const uint32_t xExtent = (size > 7 ? data[7] : 0) + 1u;
  const Model model = modelOf(cells, xExtent);

  // Further codes, most of them not keys: the single-bit variants of the
  // first cells and a few arbitrary codes, 0 included.
  std::vector<uint32_t> probes = {0, 1, 0xFFFFFFFFu};
  uint64_t state = cells.size();
  for (size_t i = 0; i < cells.size() && i < 4096; ++i) probes.push_back(cells[i] ^ (1u << (i % 32)));
  for (int i = 0; i < 256; ++i) probes.push_back(static_cast<uint32_t>(splitMix(state)));

  const PositionIndex built = PositionIndex::fromCells(cells.data(), cells.size(), xExtent);
  checkIndex(built, model, probes, "fromCells");

  PositionIndex added(model.size());
  uint32_t x = 0, y = 0;
  for (uint32_t code : cells) {
    if (code != 0) added.addCell(code, CoordPairToInt(x, y));
    if (++x == xExtent) x = 0, ++y;
  }
  checkIndex(added, model, probes, "addCell");

  for (size_t i = 0; i < probes.size() && i < 2048; ++i) {
    const int32_t flips = static_cast<int32_t>(i % 40);
    const SearchResult got = searchBarcode(built, probes[i], flips);
    const SearchResult want = modelSearch(model, probes[i], flips);
    if (got.outcome != want.outcome ||
        (got.outcome != SearchOutcome::Miss &&
         (got.packedPosition != want.packedPosition || got.code != want.code))) {
      fuzz_support::fail("search of code " + std::to_string(probes[i]) + " with " + std::to_string(flips) + " flips");
    }
  }
  return 0;
}
