#include "demux/index_phase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

namespace {

constexpr uint64_t kReadPart = 64u << 20;

// Reads the cells straight from the file, in parts of 64 MiB run by
// `runParts`, when HDF5 would only copy them: a dataset stored contiguously,
// allocated, unfiltered, as unsigned 32-bit integers of this machine's byte
// order, in a file without a user block. Returns false (nothing read) for
// any other dataset, which HDF5 then reads and converts itself.
bool readStoredCells(const MatrixFile& file, uint32_t* cells, uint64_t count, const PartRunner& runParts) {
  const hid_t dataset = file.dataset().getId();
  const uint64_t bytes = count * sizeof(uint32_t);
  const hid_t creation = H5Dget_create_plist(dataset);
  if (creation < 0) return false;
  const bool plain = H5Pget_layout(creation) == H5D_CONTIGUOUS && H5Pget_nfilters(creation) == 0;
  H5Pclose(creation);
  const hid_t type = H5Dget_type(dataset);
  const bool native = type >= 0 && H5Tequal(type, H5T_NATIVE_UINT32) > 0;
  if (type >= 0) H5Tclose(type);
  if (!plain || !native || H5Dget_storage_size(dataset) != bytes) return false;
  const haddr_t offset = H5Dget_offset(dataset);
  if (offset == HADDR_UNDEF) return false;
  const hid_t fileId = H5Iget_file_id(dataset);
  if (fileId < 0) return false;
  hsize_t userBlock = 1;
  const hid_t fileCreation = H5Fget_create_plist(fileId);
  if (fileCreation >= 0) {
    H5Pget_userblock(fileCreation, &userBlock);
    H5Pclose(fileCreation);
  }
  if (userBlock != 0) {
    H5Fclose(fileId);
    return false;
  }

  // The file HDF5 has open, read through its own descriptor (its default
  // driver's): the file whose dataset was looked at, without opening it again.
  int fd = -1;
  bool own = false;
  const hid_t access = H5Fget_access_plist(fileId);
  void* handle = nullptr;
  if (access >= 0 && H5Pget_driver(access) == H5FD_SEC2 && H5Fget_vfd_handle(fileId, access, &handle) >= 0 &&
      handle != nullptr) {
    fd = *static_cast<int*>(handle);
  }
  if (access >= 0) H5Pclose(access);
  H5Fclose(fileId);
  if (fd < 0) {
    fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    own = true;
  }
  if (fd < 0) return false;
  auto release = [&] {
    if (own) close(fd);
  };
  struct stat info;
  if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < offset + bytes) {
    release();
    return false;  // HDF5 reports the cut file
  }
  char* target = reinterpret_cast<char*>(cells);
  try {
    runParts(static_cast<size_t>((bytes + kReadPart - 1) / kReadPart), [&](size_t part) {
      uint64_t at = part * kReadPart;
      const uint64_t end = std::min(bytes, at + kReadPart);
      while (at < end) {
        const ssize_t n = pread(fd, target + at, static_cast<size_t>(end - at), static_cast<off_t>(offset + at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failMatrix(file.path(), std::string("cells cannot be read: ") + (n < 0 ? std::strerror(errno) : "end of file"));
        at += static_cast<uint64_t>(n);
      }
    });
  } catch (...) {
    release();
    throw;
  }
  release();
  return true;
}

}  // namespace

void readMatrixCells(BarcodeMatrix& matrix, PositionIndex::CellBuffer& cells, const PartRunner& runParts) {
  if (cells.size() == 0) return;
  const MatrixFile& file = *matrix.file;
  if (readStoredCells(file, cells.data(), cells.size(), runParts)) return;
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
  return buildBarcodeIndex(console, openBarcodeMatrix(matrixPath), runParts);
}

std::unique_ptr<BarcodeMatrix> buildBarcodeIndex(std::ostream& console, std::unique_ptr<BarcodeMatrix> matrix,
                                                 const PartRunner& runParts) {
  const MatrixShape& shape = matrix->file->shape();
  console << "x:" << shape.dims[0] << " y:" << shape.dims[1] << " z:" << shape.dims[2] << std::endl;

  // The cell buffer lies in the memory the index is then built in.
  PositionIndex::CellBuffer cells(shape.cellCount());
  readMatrixCells(*matrix, cells, runParts);

  console << "building map..." << std::endl;
  matrix->index = PositionIndex::fromCells(std::move(cells), shape.xExtent, runParts);
  console << "done!" << std::endl;
  return matrix;
}
