// The chip extents of a barcode-position matrix, for the chip counts of a run
// and of `tessel chip-counts`: x is the dataset's first extent, y the product
// of the other two (the coordinates the index gives its cells); and the codes
// of a few of its cells, which `tessel chip-counts` checks records against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MatrixExtents {
  uint32_t x = 0;
  uint32_t y = 0;
};

// Reads the extents of dataset "bpMatrix_1" in `path` (no cells), without
// HDF5 printing its error stack. Throws std::runtime_error "cannot read
// barcode-position matrix '<path>': <reason>" for a file that cannot be opened
// (the file system's reason), a missing dataset, a rank other than 3, or
// extents beyond the 65536 cells a coordinate addresses.
MatrixExtents readMatrixExtents(const std::string& path);

// The barcode codes that the matrix at `path` holds at `packedCells` (x in the
// high 16 bits, y in the low 16, each within readMatrixExtents(path)), in
// their order, read as one selection of points. Throws std::runtime_error
// "cannot read barcode-position matrix '<path>': <reason>".
std::vector<uint32_t> readMatrixCells(const std::string& path, const std::vector<uint32_t>& packedCells);
