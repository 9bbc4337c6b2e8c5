// Synthetic barcode-position matrices for the benchmarks and the tests.
#pragma once

#include <cstdint>
#include <string>

namespace synthetic {

struct MatrixParams {
  uint32_t side = 1000;          // the dataset is side x side x 1
  uint64_t seed = 1;
  double emptyShare = 0.02;      // cells holding 0
  double duplicateShare = 0.001; // cells repeating the code of an earlier cell
};

// The value of cell k of the matrix described by `params`: 0 for an empty cell,
// otherwise a random non-zero 32-bit code (a random 16-base barcode). A
// duplicated cell repeats the code of a random earlier non-empty cell. Cells
// are computed independently, so the matrix can be written in slabs.
uint32_t matrixCell(const MatrixParams& params, uint64_t k);

// Writes the matrix as dataset "bpMatrix_1" (rank 3, side x side x 1,
// unsigned 32-bit little-endian, contiguous) into a new HDF5 file at `path`.
// Throws std::runtime_error or H5::Exception on failure.
void writeMatrix(const MatrixParams& params, const std::string& path);

}  // namespace synthetic
