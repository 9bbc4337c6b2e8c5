// The shape of a barcode-position matrix: its HDF5 file opened read-only,
// the dataset "bpMatrix_1", its rank and extents, checked against what a
// packed position can address. The index phase reads the cells through an
// open MatrixFile (a run of the program opens it once, for its chip counts'
// shape and its index phase alike); `tessel chip-counts` sizes its counts
// from readMatrixShape and checks records against a few cells from
// readMatrixCells. All fail with the same messages for the same matrices.
#pragma once

#include <H5Cpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The dataset that holds the barcode code of every chip cell.
inline constexpr const char* kMatrixDatasetName = "bpMatrix_1";

// Throws std::runtime_error "cannot read barcode-position matrix '<path>': <what>".
[[noreturn]] void failMatrix(const std::string& path, const std::string& what);

// " (<HDF5's detail message>)", or nothing when HDF5 gave none.
std::string hdf5Detail(const H5::Exception& e);

struct MatrixShape {
  hsize_t dims[3] = {0, 0, 0};  // the dataset's extents d0, d1, d2
  // The extents of the packed positions: x ranges over d0, y over d1 * d2.
  uint32_t xExtent = 0;
  uint32_t yExtent = 0;
  uint64_t cellCount() const { return static_cast<uint64_t>(dims[0]) * dims[1] * dims[2]; }
};

// A matrix file and its dataset, open, the shape checked. Members are
// released in reverse order: the dataspace, the dataset, the file.
class MatrixFile {
 public:
  // Opens `path` read-only and checks the dataset's shape. Throws as
  // failMatrix, with the reason: the file system's when the file cannot be
  // opened ("not an HDF5 file or not readable" when it has none), no dataset
  // "bpMatrix_1", a rank other than 3, an x extent above 65536, a y range
  // (d1 x d2) above 65536, or more than 4294967295 cells.
  explicit MatrixFile(const std::string& path);

  const std::string& path() const { return path_; }
  const MatrixShape& shape() const { return shape_; }
  const H5::DataSet& dataset() const { return *dataset_; }
  const H5::DataSpace& space() const { return *space_; }

 private:
  std::string path_;
  std::optional<H5::H5File> file_;
  std::optional<H5::DataSet> dataset_;
  std::optional<H5::DataSpace> space_;
  MatrixShape shape_;
};

// The checked shape of the matrix at `path` (no cell is read), without HDF5
// printing its error stack. Throws as MatrixFile's constructor.
MatrixShape readMatrixShape(const std::string& path);

// The barcode codes that the matrix at `path` holds at the packed positions
// `packedCells` (each within the shape's extents), in their order, read as one
// selection of points (each chunk of the dataset read at most once), without
// HDF5 printing its error stack. Throws as MatrixFile's constructor, and as
// failMatrix when the cells cannot be read.
std::vector<uint32_t> readMatrixCells(const std::string& path, const std::vector<uint32_t>& packedCells);
