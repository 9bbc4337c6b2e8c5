#include "demux/index_phase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kDatasetName = "bpMatrix_1";
// x and y are packed into 16 bits each.
constexpr uint64_t kMaxPackedExtent = 65536;

[[noreturn]] void fail(const char* path, const std::string& what) {
  throw std::runtime_error(std::string("cannot read barcode-position matrix '") + path +
                           "': " + what);
}

std::string hdf5Detail(const H5::Exception& e) {
  std::string detail = e.getDetailMsg();
  return detail.empty() ? std::string() : " (" + detail + ")";
}

// Why a matrix file could not be opened as HDF5.
std::string openFailureReason(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (access(path, R_OK) != 0) return std::strerror(errno);
  return "not an HDF5 file or not readable";
}

}  // namespace

std::unique_ptr<BarcodeMatrix> openBarcodeMatrix(const char* matrixPath) {
  auto matrix = std::make_unique<BarcodeMatrix>();
  try {
    matrix->file.emplace(matrixPath, H5F_ACC_RDONLY, H5::FileCreatPropList::DEFAULT,
                         H5::FileAccPropList::DEFAULT);
  } catch (const H5::Exception&) {
    // HDF5 has reported its own error stack; the file system says more.
    fail(matrixPath, openFailureReason(matrixPath));
  }

  hsize_t dims[3] = {0, 0, 0};
  try {
    if (!matrix->file->nameExists(kDatasetName)) {
      fail(matrixPath, std::string("no dataset '") + kDatasetName + "'");
    }
    matrix->dataset.emplace(matrix->file->openDataSet(kDatasetName, H5::DSetAccPropList::DEFAULT));
    matrix->fileSpace.emplace(matrix->dataset->getSpace());
    const int rank = matrix->fileSpace->getSimpleExtentNdims();
    if (rank != 3) {
      fail(matrixPath, std::string("dataset '") + kDatasetName + "' has rank " +
                           std::to_string(rank) + ", expected 3");
    }
    matrix->fileSpace->getSimpleExtentDims(dims, nullptr);
  } catch (const H5::Exception& e) {
    fail(matrixPath, std::string("cannot open dataset '") + kDatasetName + "'" + hdf5Detail(e));
  }

  if (dims[0] > kMaxPackedExtent) {
    fail(matrixPath, "x extent " + std::to_string(dims[0]) + " is above 65536");
  }
  if (dims[1] > kMaxPackedExtent || dims[2] > kMaxPackedExtent ||
      dims[1] * dims[2] > kMaxPackedExtent) {
    fail(matrixPath, "y range " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]) +
                         " is above 65536");
  }
  const uint64_t cellCount = dims[0] * dims[1] * dims[2];
  if (cellCount > 0xFFFFFFFFull) {
    fail(matrixPath, std::to_string(cellCount) + " cells, at most 4294967295 are supported");
  }

  try {
    matrix->memorySpace.emplace(3, dims, nullptr);
  } catch (const H5::Exception& e) {
    fail(matrixPath, "cannot create the memory dataspace" + hdf5Detail(e));
  }

  matrix->xExtent = static_cast<uint32_t>(dims[0]);
  matrix->yExtent = static_cast<uint32_t>(dims[1] * dims[2]);
  for (int d = 0; d < 3; ++d) matrix->dims[d] = static_cast<uint32_t>(dims[d]);
  return matrix;
}

void readMatrixCells(BarcodeMatrix& matrix, const char* matrixPath, PositionIndex::CellBuffer& cells) {
  if (cells.size() == 0) return;
  try {
    matrix.dataset->read(cells.data(), H5::PredType::NATIVE_UINT32, *matrix.memorySpace,
                         *matrix.fileSpace, H5::DSetMemXferPropList::DEFAULT);
  } catch (const H5::Exception& e) {
    fail(matrixPath, "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
  }
}

uint32_t matrixCellsChecksum(BarcodeMatrix& matrix, const char* matrixPath) {
  // Slabs of whole x rows (the first extent varies slowest), about 4 Mi
  // cells each, read in order: their bytes follow each other as in the
  // whole matrix.
  const hsize_t rowCells = static_cast<hsize_t>(matrix.dims[1]) * matrix.dims[2];
  uLong crc = crc32(0L, Z_NULL, 0);
  if (rowCells == 0 || matrix.dims[0] == 0) return static_cast<uint32_t>(crc);
  const hsize_t rowsPerSlab = std::max<hsize_t>(1, (hsize_t{4} << 20) / rowCells);
  std::vector<uint32_t> slab(static_cast<size_t>(rowsPerSlab * rowCells));
  try {
    for (hsize_t row = 0; row < matrix.dims[0]; row += rowsPerSlab) {
      const hsize_t rows = std::min<hsize_t>(rowsPerSlab, matrix.dims[0] - row);
      const hsize_t offset[3] = {row, 0, 0};
      const hsize_t count[3] = {rows, matrix.dims[1], matrix.dims[2]};
      H5::DataSpace fileSpace = *matrix.fileSpace;
      fileSpace.selectHyperslab(H5S_SELECT_SET, count, offset);
      const H5::DataSpace memorySpace(3, count, nullptr);
      matrix.dataset->read(slab.data(), H5::PredType::NATIVE_UINT32, memorySpace, fileSpace,
                           H5::DSetMemXferPropList::DEFAULT);
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(slab.data()),
                    static_cast<size_t>(rows * rowCells * sizeof(uint32_t)));
    }
  } catch (const H5::Exception& e) {
    fail(matrixPath, "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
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
  console << "x:" << matrix->dims[0] << " y:" << matrix->dims[1] << " z:" << matrix->dims[2] << std::endl;

  // The cell buffer lies in the memory the index is then built in.
  PositionIndex::CellBuffer cells(static_cast<uint64_t>(matrix->xExtent) * matrix->yExtent);
  readMatrixCells(*matrix, matrixPath, cells);

  console << "building map..." << std::endl;
  matrix->index = PositionIndex::fromCells(std::move(cells), matrix->xExtent, runParts);
  console << "done!" << std::endl;
  return matrix;
}
