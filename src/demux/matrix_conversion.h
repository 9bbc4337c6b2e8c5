// Whether a barcode-position matrix loses cells when read as unsigned
// 32-bit integers, as the index phase reads it: HDF5's conversion rounds
// floats and clips values outside 0 to 4294967295 without a word. The
// program looks before its run; RunDemultiplex does not.
#pragma once

#include <cstdint>
#include <string>

#include "demux/matrix_reading.h"
#include "demux/matrix_shape.h"

// Reads the cells of an open matrix whose dataset is not unsigned integers
// of at most 32 bits, a slab at a time (some 48 MB at most), both as they are
// (as doubles, which hold every such value that fits 32 bits exactly) and as
// the index phase reads them, and counts the cells that differ (and, for
// floats, those beyond the type's exact whole numbers). Throws as
// failMatrix when the cells cannot be read.
MatrixConversion checkMatrixConversion(const MatrixFile& matrix);
