#include "demux/index_phase.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

std::unique_ptr<BarcodeMatrix> openBarcodeMatrix(const char* matrixPath) {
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
  for (int d = 0; d < 3; ++d) matrix->dims[d] = static_cast<uint32_t>(shape.dims[d]);
  return matrix;
}

void readMatrixCells(BarcodeMatrix& matrix, PositionIndex::CellBuffer& cells) {
  if (cells.size() == 0) return;
  const MatrixFile& file = *matrix.file;
  try {
    file.dataset().read(cells.data(), H5::PredType::NATIVE_UINT32, *matrix.memorySpace, file.space(),
                        H5::DSetMemXferPropList::DEFAULT);
  } catch (const H5::Exception& e) {
    failMatrix(file.path(), "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
  }
}

uint32_t matrixCellsChecksum(BarcodeMatrix& matrix) {
  // Slabs of whole rows of the first extent (which varies slowest), about
  // 4 Mi cells each, read in order: their bytes follow each other as in the
  // whole matrix.
  const MatrixFile& file = *matrix.file;
  const hsize_t* dims = file.shape().dims;
  const hsize_t rowCells = dims[1] * dims[2];
  uLong crc = crc32(0L, Z_NULL, 0);
  if (rowCells == 0 || dims[0] == 0) return static_cast<uint32_t>(crc);
  const hsize_t rowsPerSlab = std::max<hsize_t>(1, (hsize_t{4} << 20) / rowCells);
  std::vector<uint32_t> slab(static_cast<size_t>(rowsPerSlab * rowCells));
  try {
    for (hsize_t row = 0; row < dims[0]; row += rowsPerSlab) {
      const hsize_t rows = std::min<hsize_t>(rowsPerSlab, dims[0] - row);
      const hsize_t offset[3] = {row, 0, 0};
      const hsize_t count[3] = {rows, dims[1], dims[2]};
      H5::DataSpace fileSpace = file.space();
      fileSpace.selectHyperslab(H5S_SELECT_SET, count, offset);
      const H5::DataSpace memorySpace(3, count, nullptr);
      file.dataset().read(slab.data(), H5::PredType::NATIVE_UINT32, memorySpace, fileSpace,
                          H5::DSetMemXferPropList::DEFAULT);
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(slab.data()),
                    static_cast<size_t>(rows * rowCells * sizeof(uint32_t)));
    }
  } catch (const H5::Exception& e) {
    failMatrix(file.path(), "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
  }
  return static_cast<uint32_t>(crc);
}

IndexedMatrix indexedMatrixOf(const BarcodeMatrix& matrix, uint32_t cellsChecksum) {
  IndexedMatrix m;
  for (int d = 0; d < 3; ++d) m.dims[d] = matrix.dims[d];
  m.cells = static_cast<uint64_t>(m.dims[0]) * m.dims[1] * m.dims[2];
  m.cellsChecksum = cellsChecksum;
  return m;
}

std::unique_ptr<BarcodeMatrix> loadBarcodeMatrix(std::ostream& console, const char* matrixPath,
                                                 const PartRunner& runParts) {
  std::unique_ptr<BarcodeMatrix> matrix = openBarcodeMatrix(matrixPath);
  const MatrixShape& shape = matrix->file->shape();
  console << "x:" << shape.dims[0] << " y:" << shape.dims[1] << " z:" << shape.dims[2] << std::endl;

  // The cell buffer lies in the memory the index is then built in.
  PositionIndex::CellBuffer cells(shape.cellCount());
  readMatrixCells(*matrix, cells);

  console << "building map..." << std::endl;
  matrix->index = PositionIndex::fromCells(std::move(cells), shape.xExtent, runParts);
  console << "done!" << std::endl;
  return matrix;
}
