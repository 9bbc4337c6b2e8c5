#include "cli/matrix_extents.h"

#include <H5Cpp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void failMatrix(const std::string& path, const std::string& what) {
  throw std::runtime_error("cannot read barcode-position matrix '" + path + "': " + what);
}

// Why a matrix file could not be opened as HDF5, as far as the file system tells.
std::string openFailureReason(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "not an HDF5 file or not readable";
}

// Keeps HDF5 from printing its error stack while alive: a failure reaches
// the user once, as the one-line message of the run or command.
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

MatrixExtents readMatrixExtents(const std::string& path) {
  const QuietHdf5Errors quiet;
  std::optional<H5::H5File> file;
  try {
    file.emplace(path, H5F_ACC_RDONLY);
  } catch (const H5::Exception&) {
    failMatrix(path, openFailureReason(path));
  }
  hsize_t dims[3] = {0, 0, 0};
  try {
    if (!file->nameExists("bpMatrix_1")) failMatrix(path, "no dataset 'bpMatrix_1'");
    const H5::DataSpace space = file->openDataSet("bpMatrix_1").getSpace();
    const int rank = space.getSimpleExtentNdims();
    if (rank != 3) failMatrix(path, "dataset 'bpMatrix_1' has rank " + std::to_string(rank) + ", expected 3");
    space.getSimpleExtentDims(dims, nullptr);
  } catch (const H5::Exception& e) {
    failMatrix(path, "cannot open dataset 'bpMatrix_1' (" + e.getDetailMsg() + ")");
  }
  if (dims[0] > 65536 || dims[1] > 65536 || dims[2] > 65536 || dims[1] * dims[2] > 65536) {
    failMatrix(path, "extents " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " +
                         std::to_string(dims[2]) + " are beyond the 65536 cells a coordinate can address");
  }
  return {static_cast<uint32_t>(dims[0]), static_cast<uint32_t>(dims[1] * dims[2])};
}

