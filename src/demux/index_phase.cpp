#include "demux/index_phase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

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

std::unique_ptr<BarcodeMatrix> loadBarcodeMatrix(std::ostream& console, const char* matrixPath) {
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
  console << "x:" << dims[0] << " y:" << dims[1] << " z:" << dims[2] << std::endl;

  // The cell buffer lies in the memory the index is then built in.
  PositionIndex::CellBuffer cells(cellCount);
  if (cellCount != 0) {
    try {
      matrix->dataset->read(cells.data(), H5::PredType::NATIVE_UINT32, *matrix->memorySpace,
                            *matrix->fileSpace, H5::DSetMemXferPropList::DEFAULT);
    } catch (const H5::Exception& e) {
      fail(matrixPath, "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
    }
  }

  console << "building map..." << std::endl;
  matrix->index = PositionIndex::fromCells(std::move(cells), static_cast<uint32_t>(dims[0]));
  console << "done!" << std::endl;
  return matrix;
}
