/*
 * Loads the whole matrix in one pass: MatrixFile opens the file and checks its shape, a single
 * HDF5 read fills a cell buffer with 32-bit codes, and the buffer is moved into
 * PositionIndex::fromCells, with file, dataspace and index kept together in the returned
 * BarcodeMatrix.
 */
#include "demux/index_phase.h"

#include <string>
#include <utility>

std::unique_ptr<BarcodeMatrix> loadBarcodeMatrix(std::ostream& console, const char* matrixPath) {
  auto matrix = std::make_unique<BarcodeMatrix>();
  const MatrixFile& file = matrix->file.emplace(matrixPath);
  const MatrixShape& shape = file.shape();

  try {
    matrix->memorySpace.emplace(3, shape.dims, nullptr);
  } catch (const H5::Exception& e) {
    failMatrix(file.path(), "cannot create the memory dataspace" + hdf5Detail(e));
  }

  matrix->xExtent = shape.xExtent;
  matrix->yExtent = shape.yExtent;
  console << "x:" << shape.dims[0] << " y:" << shape.dims[1] << " z:" << shape.dims[2] << std::endl;

  // The cell buffer lies in the memory the index is then built in.
  PositionIndex::CellBuffer cells(shape.cellCount());
  // With an extent of zero there is nothing to read, and the index is built from an empty buffer.
  if (shape.cellCount() != 0) {
    try {
      file.dataset().read(cells.data(), H5::PredType::NATIVE_UINT32, *matrix->memorySpace, file.space(),
                          H5::DSetMemXferPropList::DEFAULT);
    } catch (const H5::Exception& e) {
      failMatrix(file.path(), "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
    }
  }

  console << "building map..." << std::endl;
  matrix->index = PositionIndex::fromCells(std::move(cells), shape.xExtent);
  console << "done!" << std::endl;
  return matrix;
}
