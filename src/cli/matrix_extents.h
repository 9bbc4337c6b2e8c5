// The chip extents of a barcode-position matrix, for the --chip-counts of a
// run: x is the dataset's first extent, y the product of the other two (the
// coordinates the index gives its cells).
#pragma once

#include <cstdint>
#include <string>

struct MatrixExtents {
  uint32_t x = 0;
  uint32_t y = 0;
};

// Reads the extents of dataset "bpMatrix_1" in `path` (no cells). Meant for a
// matrix the run's index phase has read already; throws std::runtime_error
// "cannot read barcode-position matrix '<path>': <reason>" all the same.
MatrixExtents readMatrixExtents(const std::string& path);
