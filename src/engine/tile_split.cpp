/*
 * Sets the tile width, rounding up: 1001 cells, divisor 10 and count 4 give 101 positions and
 * width 26.
 */
#include "engine/tile_split.h"

void TileSplit::fitChip(uint32_t xExtent) {
  const uint64_t written = xExtent == 0 ? 1 : (static_cast<uint64_t>(xExtent) - 1) / divisor + 1;
  const uint64_t strip = (written + count - 1) / count;
  width = static_cast<uint32_t>(strip == 0 ? 1 : strip);
}
