/*
 * Reads the shape of the dataset "bpMatrix_1", or the values of a few chosen cells, without
 * loading the whole matrix. Both readers open the file anew and report failures through
 * failMatrix(), with openFailureReason() supplying the cause when the open itself fails. Chip
 * coordinates fold the three extents into two, and readMatrixCells() undoes that folding to find
 * each cell in the dataset.
 */
#include "cli/matrix_extents.h"

#include <H5Cpp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/quiet_hdf5_errors.h"

namespace {

// The std::runtime_error thrown here is no H5::Exception, so calls made inside the try blocks
// below pass their catch clauses with the message unchanged.
[[noreturn]] void failMatrix(const std::string& path, const std::string& what) {
  throw std::runtime_error("cannot read barcode-position matrix '" + path + "': " + what);
}

// Why a matrix file could not be opened as HDF5, as far as the file system tells.
std::string openFailureReason(const std::string& path) {
  // Goes from the most basic obstacle to the least: missing path, directory, no permission. Only a
  // readable file that is none of these is blamed on its format.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "not an HDF5 file or not readable";
}

}  // namespace

MatrixExtents readMatrixExtents(const std::string& path) {
  const QuietHdf5Errors quiet;
  // The optional lets the file be opened in its own try block, so that open failures get the file
  // system's reason, and still be used after it.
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
  // Each extent is checked before the product, so the product is at most 2^32 and cannot overflow
  // the 64-bit hsize_t. For example, 256 x 256 gives y = 65536 and passes, while 256 x 257 gives
  // 65792 and is refused.
  if (dims[0] > 65536 || dims[1] > 65536 || dims[2] > 65536 || dims[1] * dims[2] > 65536) {
    failMatrix(path, "extents " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " +
                         std::to_string(dims[2]) + " are beyond the 65536 cells a coordinate can address");
  }
  return {static_cast<uint32_t>(dims[0]), static_cast<uint32_t>(dims[1] * dims[2])};
}


std::vector<uint32_t> readMatrixCells(const std::string& path, const std::vector<uint32_t>& packedCells) {
  std::vector<uint32_t> codes(packedCells.size());
  // With no cells asked for, the file is not even opened, so a bad path does not throw here.
  if (packedCells.empty()) return codes;
  const QuietHdf5Errors quiet;
  std::optional<H5::H5File> file;
  try {
    file.emplace(path, H5F_ACC_RDONLY);
  } catch (const H5::Exception&) {
    failMatrix(path, openFailureReason(path));
  }
  try {
    const H5::DataSet dataset = file->openDataSet("bpMatrix_1");
    H5::DataSpace space = dataset.getSpace();
    hsize_t dims[3] = {0, 0, 0};
    if (space.getSimpleExtentNdims() != 3) failMatrix(path, "dataset 'bpMatrix_1' is not of rank 3");
    space.getSimpleExtentDims(dims, nullptr);
    // Cell k of the dataset in row-major order lies at x = k mod d0, y = k div d0.
    std::vector<hsize_t> points;
    points.reserve(3 * packedCells.size());
    for (const uint32_t packed : packedCells) {
      // With extents 4 x 2 x 3, the cell x = 1, y = 2 gives k = 2 * 4 + 1 = 9, which is the point
      // (9 / 6, 9 / 3 % 2, 9 % 3) = (1, 1, 0).
      const hsize_t k = static_cast<hsize_t>(packed & 0xFFFFu) * dims[0] + (packed >> 16);
      points.insert(points.end(), {k / (dims[1] * dims[2]), k / dims[2] % dims[1], k % dims[2]});
    }
    // HDF5 transfers selected points in the order they are listed, so codes[i] belongs to
    // packedCells[i].
    space.selectElements(H5S_SELECT_SET, packedCells.size(), points.data());
    const hsize_t count = packedCells.size();
    const H5::DataSpace memory(1, &count);
    dataset.read(codes.data(), H5::PredType::NATIVE_UINT32, memory, space);
  } catch (const H5::Exception& e) {
    failMatrix(path, "cells cannot be read as unsigned 32-bit integers (" + e.getDetailMsg() + ")");
  }
  return codes;
}
