// A run's records split by the chip tile their cell lies in: the chip cut
// along x into `count` strips of equal width (in written positions, after
// the coordinate divisor), each with a sink of its own, so that one pass over
// the reads writes one output per tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/record_sink.h"

struct TileSplit {
  size_t count = 1;
  uint32_t divisor = 1;
  // Set once the chip's extent is known (before the first batch).
  uint32_t width = 1;

  // The strips' width for a chip of `xExtent` matrix cells along x: the
  // written extent divided by the count, rounded up (at least 1).
  void fitChip(uint32_t xExtent);
  // The tile of a hit at `packedPosition`: floor(x / divisor / width).
  size_t tileOf(uint32_t packedPosition) const {
    const size_t tile = packedX(packedPosition) / divisor / width;
    return tile < count ? tile : count - 1;
  }
};

// The sinks of the tiles, as the run's one sink: the threaded driver writes
// each tile's bytes with writeTile(); commit() completes every tile's sink in
// tile order, and a TiledSink destroyed uncommitted destroys them all
// uncommitted (each removes its file).
class TiledSink : public RecordSink {
 public:
  explicit TiledSink(std::vector<std::unique_ptr<RecordSink>> tiles) : tiles_(std::move(tiles)) {}

  size_t tiles() const { return tiles_.size(); }
  void writeTile(size_t tile, const char* data, size_t length) { tiles_[tile]->write(data, length); }

  // Not used: the records go to one tile or another, never to all.
  void write(const char*, size_t) override {
    throw std::logic_error("a tiled output is written tile by tile");
  }
  void commit() override {
    for (auto& tile : tiles_) tile->commit();
  }
  uint64_t bytesWritten() const override {
    uint64_t total = 0;
    for (const auto& tile : tiles_) total += tile->bytesWritten();
    return total;
  }

 private:
  std::vector<std::unique_ptr<RecordSink>> tiles_;
};
