// Writes a barcode-position matrix as a run reads it: an HDF5 file holding
// the dataset "bpMatrix_1" of rank 3, extents (x extent, y extent, 1),
// unsigned 32-bit little-endian codes stored contiguously (the layout a run
// reads straight from the file), cell k at (k mod x extent, k div x extent).
#pragma once

#include <cstdint>
#include <string>

class AtomicOutput;

// Writes the cells into `out`'s temporary file and commits it. Throws
// std::runtime_error "cannot write <what> '<path>': <reason>" (HDF5's
// failure, or a target that is not a regular file).
void writeMatrixFile(AtomicOutput& out, const uint32_t* cells, uint32_t xExtent, uint32_t yExtent);
