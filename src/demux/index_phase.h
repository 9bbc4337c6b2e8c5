// The index phase: reads the cells of the barcode-position matrix (see
// matrix_shape.h for the file and its checks) and builds the PositionIndex.
#pragma once

#include <H5Cpp.h>

#include <memory>
#include <optional>
#include <ostream>

#include "demux/index_file.h"
#include "demux/matrix_shape.h"
#include "demux/part_runner.h"
#include "demux/position_index.h"

// What the phase leaves to the run. Members are released in reverse order:
// the index, the index file it may view, the memory dataspace, the matrix
// file.
struct BarcodeMatrix {
  std::optional<MatrixFile> file;
  std::optional<H5::DataSpace> memorySpace;
  // The index file whose table `index` views, when the run uses one.
  std::unique_ptr<IndexFile> indexFile;
  PositionIndex index;
  // The extents of the packed positions: x ranges over the dataset's first
  // dimension, y over the product of the other two.
  uint32_t xExtent = 0;
  uint32_t yExtent = 0;
  uint32_t dims[3] = {0, 0, 0};  // the dataset's extents
};

// Prints the dimensions line, "building map..." and "done!" on `console`.
// Every failure, HDF5's included, is thrown as std::runtime_error starting
// "cannot read barcode-position matrix '<path>': ". The build's steps are
// run by `runParts` (in order on this thread unless the caller hands its
// own runner).
std::unique_ptr<BarcodeMatrix> loadBarcodeMatrix(std::ostream& console, const char* matrixPath,
                                                 const PartRunner& runParts = runPartsInOrder);

// The phase on a matrix opened by openBarcodeMatrix: loadBarcodeMatrix is
// this on the matrix it opens.
std::unique_ptr<BarcodeMatrix> buildBarcodeIndex(std::ostream& console, std::unique_ptr<BarcodeMatrix> matrix,
                                                 const PartRunner& runParts = runPartsInOrder);

// The same phase's pieces, for builds outside a run. openBarcodeMatrix opens
// the matrix (prints nothing, throws as loadBarcodeMatrix); readMatrixCells
// reads every cell into `cells` (sized for them): a dataset stored as the
// cells' bytes straight from the file in parts run by `runParts`, any other
// through HDF5; matrixCellsChecksum reads
// the cells in slabs of a few megabytes and returns the CRC-32 of their
// bytes, as an index file keeps it.
std::unique_ptr<BarcodeMatrix> openBarcodeMatrix(const char* matrixPath);
void readMatrixCells(BarcodeMatrix& matrix, PositionIndex::CellBuffer& cells,
                     const PartRunner& runParts = runPartsInOrder);
uint32_t matrixCellsChecksum(BarcodeMatrix& matrix);

// What an index built from `matrix` records of it, its cells' CRC given.
IndexedMatrix indexedMatrixOf(const BarcodeMatrix& matrix, uint32_t cellsChecksum);
