// The index phase: reads the cells of the barcode-position matrix (see
// matrix_shape.h for the file and its checks) and builds the PositionIndex.
#pragma once

#include <H5Cpp.h>

#include <memory>
#include <optional>
#include <ostream>

#include "demux/matrix_shape.h"
#include "demux/position_index.h"

// What the phase leaves to the run. Members are released in reverse order:
// the index, the memory dataspace, the matrix file.
struct BarcodeMatrix {
  std::optional<MatrixFile> file;
  std::optional<H5::DataSpace> memorySpace;
  PositionIndex index;
  // The extents of the packed positions: x ranges over the dataset's first
  // dimension, y over the product of the other two.
  uint32_t xExtent = 0;
  uint32_t yExtent = 0;
};

// Prints the dimensions line, "building map..." and "done!" on `console`.
// Every failure, HDF5's included, is thrown as std::runtime_error starting
// "cannot read barcode-position matrix '<path>': ".
std::unique_ptr<BarcodeMatrix> loadBarcodeMatrix(std::ostream& console, const char* matrixPath);
