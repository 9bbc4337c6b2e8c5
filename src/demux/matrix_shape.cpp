#include "demux/matrix_shape.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "demux/barcode_codec.h"

namespace {

// x and y are packed into 16 bits each.
constexpr uint64_t kMaxPackedExtent = 65536;

// Why a matrix file could not be opened as HDF5, as far as the file system tells.
std::string openFailureReason(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  // HDF5 takes a shared lock to read a file; a process that has it open for
  // writing holds the exclusive one, and the open fails.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (locked) {
      return "another process has the file open for writing (HDF5 file locking); close it there and run "
             "again, or, if that process will not change the file, run with the environment variable "
             "HDF5_USE_FILE_LOCKING=FALSE";
    }
  }
  return "not an HDF5 file or not readable";
}

// Keeps HDF5 from printing its error stack while alive.
class QuietHdf5Errors {
 public:
  QuietHdf5Errors() {
    H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietHdf5Errors() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }
  QuietHdf5Errors(const QuietHdf5Errors&) = delete;
  QuietHdf5Errors& operator=(const QuietHdf5Errors&) = delete;

 private:
  H5E_auto2_t function_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace

void failMatrix(const std::string& path, const std::string& what) {
  throw std::runtime_error("cannot read barcode-position matrix '" + path + "': " + what);
}

std::string hdf5Detail(const H5::Exception& e) {
  const std::string detail = e.getDetailMsg();
  return detail.empty() ? std::string() : " (" + detail + ")";
}

MatrixFile::MatrixFile(const std::string& path) : path_(path) {
  try {
    file_.emplace(path, H5F_ACC_RDONLY, H5::FileCreatPropList::DEFAULT, H5::FileAccPropList::DEFAULT);
  } catch (const H5::Exception&) {
    // HDF5's own account (its error stack) does not say why; the file system does.
    failMatrix(path, openFailureReason(path));
  }

  const std::string name = kMatrixDatasetName;
  hsize_t* dims = shape_.dims;
  try {
    if (!file_->nameExists(name)) failMatrix(path, "no dataset '" + name + "'");
    dataset_.emplace(file_->openDataSet(name, H5::DSetAccPropList::DEFAULT));
    space_.emplace(dataset_->getSpace());
    const int rank = space_->getSimpleExtentNdims();
    if (rank != 3) {
      failMatrix(path, "dataset '" + name + "' has rank " + std::to_string(rank) + ", expected 3");
    }
    space_->getSimpleExtentDims(dims, nullptr);
  } catch (const H5::Exception& e) {
    failMatrix(path, "cannot open dataset '" + name + "'" + hdf5Detail(e));
  }

  if (dims[0] > kMaxPackedExtent) {
    failMatrix(path, "x extent " + std::to_string(dims[0]) + " is above 65536");
  }
  if (dims[1] > kMaxPackedExtent || dims[2] > kMaxPackedExtent ||
      dims[1] * dims[2] > kMaxPackedExtent) {
    failMatrix(path, "y range " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]) +
                         " is above 65536");
  }
  if (shape_.cellCount() > 0xFFFFFFFFull) {
    failMatrix(path, std::to_string(shape_.cellCount()) + " cells, at most 4294967295 are supported");
  }
  shape_.xExtent = static_cast<uint32_t>(dims[0]);
  shape_.yExtent = static_cast<uint32_t>(dims[1] * dims[2]);
}

MatrixShape readMatrixShape(const std::string& path) {
  const QuietHdf5Errors quiet;
  return MatrixFile(path).shape();
}

std::vector<uint32_t> readMatrixCells(const std::string& path, const std::vector<uint32_t>& packedCells) {
  std::vector<uint32_t> codes(packedCells.size());
  if (packedCells.empty()) return codes;
  const QuietHdf5Errors quiet;
  MatrixFile matrix(path);
  const hsize_t* dims = matrix.shape().dims;
  // Cell k of the dataset in row-major order lies at x = k mod d0, y = k div d0.
  std::vector<hsize_t> points;
  points.reserve(3 * packedCells.size());
  for (const uint32_t packed : packedCells) {
    const hsize_t k = static_cast<hsize_t>(packedY(packed)) * dims[0] + packedX(packed);
    points.insert(points.end(), {k / (dims[1] * dims[2]), k / dims[2] % dims[1], k % dims[2]});
  }
  try {
    H5::DataSpace selection(matrix.space());
    selection.selectElements(H5S_SELECT_SET, packedCells.size(), points.data());
    const hsize_t count = packedCells.size();
    const H5::DataSpace memory(1, &count);
    matrix.dataset().read(codes.data(), H5::PredType::NATIVE_UINT32, memory, selection);
  } catch (const H5::Exception& e) {
    failMatrix(path, "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
  }
  return codes;
}
