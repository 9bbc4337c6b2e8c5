/*
 * Finds what reading a matrix as unsigned 32-bit integers does to its values by reading the cells
 * twice, as integers and as doubles, and comparing the two. The dataset's type first decides how
 * many bits it holds exactly, and unsigned types of up to 32 bits return at once without a read.
 * The others are read in slabs of whole rows, with the counts summed over the slabs.
 */
#include "demux/matrix_conversion.h"

#include <algorithm>
#include <vector>

namespace {

// Each cell takes 4 bytes as read and 8 as stored, so 4 Mi cells need 48 MiB.
constexpr hsize_t kSlabCells = hsize_t{4} << 20;

std::string describeType(const H5::DataSet& dataset) {
  const H5T_class_t kind = dataset.getTypeClass();
  if (kind == H5T_INTEGER) {
    const H5::IntType type = dataset.getIntType();
    return std::string(type.getSign() == H5T_SGN_NONE ? "unsigned " : "signed ") +
           std::to_string(8 * type.getSize()) + "-bit integers";
  }
  if (kind == H5T_FLOAT) return std::to_string(8 * dataset.getFloatType().getSize()) + "-bit floats";
  if (kind == H5T_ENUM) return "an enumeration (booleans, say)";
  return "values that are not numbers";
}

}  // namespace

MatrixConversion checkMatrixConversion(const MatrixFile& matrix) {
  MatrixConversion result;
  const H5::DataSet& dataset = matrix.dataset();
  try {
    const H5T_class_t kind = dataset.getTypeClass();
    if (kind == H5T_INTEGER) {
      const H5::IntType type = dataset.getIntType();
      // The sign bit adds nothing to the range of codes: signed 16-bit integers give 15 bits,
      // signed 64-bit ones 63, cut to 32 below.
      const uint32_t bits = static_cast<uint32_t>(8 * type.getSize()) - (type.getSign() == H5T_SGN_NONE ? 0 : 1);
      result.exactBits = std::min<uint32_t>(bits, 32);
      if (type.getSign() == H5T_SGN_NONE && type.getSize() <= 4) return result;
    } else if (kind == H5T_FLOAT) {
      // The significand's bits and the implicit one.
      const H5::FloatType type = dataset.getFloatType();
      size_t signPosition, exponentPosition, exponentSize, mantissaPosition, mantissaSize;
      type.getFields(signPosition, exponentPosition, exponentSize, mantissaPosition, mantissaSize);
      // An IEEE 32-bit float stores 23 bits, giving 24; a 64-bit one stores 52, and 53 is cut to
      // 32.
      result.exactBits = std::min<uint32_t>(static_cast<uint32_t>(mantissaSize) + 1, 32);
    } else if (kind == H5T_ENUM) {
      // A flag (h5py's booleans among them): two values, one bit.
      result.exactBits = 1;
    }
    result.checked = true;
    result.typeName = describeType(dataset);
    const MatrixShape& shape = matrix.shape();
    result.cells = shape.cellCount();
    if (result.cells == 0) return result;

    const hsize_t rowCells = shape.dims[1] * shape.dims[2];
    // Rows of 65536 cells give 64 rows a slab. The step must be at least 1, or the loop would not
    // advance.
    const hsize_t rowsPerSlab = std::max<hsize_t>(1, kSlabCells / std::max<hsize_t>(rowCells, 1));
    std::vector<uint32_t> asRead;
    std::vector<double> asStored;
    H5::DataSpace fileSpace = matrix.space();
    for (hsize_t row = 0; row < shape.dims[0]; row += rowsPerSlab) {
      const hsize_t rows = std::min(rowsPerSlab, shape.dims[0] - row);
      const hsize_t start[3] = {row, 0, 0};
      const hsize_t count[3] = {rows, shape.dims[1], shape.dims[2]};
      // H5S_SELECT_SET replaces the previous slab's selection instead of adding to it.
      fileSpace.selectHyperslab(H5S_SELECT_SET, count, start);
      const H5::DataSpace memorySpace(3, count);
      const size_t n = static_cast<size_t>(rows * rowCells);
      asRead.resize(n);
      asStored.resize(n);
      dataset.read(asRead.data(), H5::PredType::NATIVE_UINT32, memorySpace, fileSpace);
      dataset.read(asStored.data(), H5::PredType::NATIVE_DOUBLE, memorySpace, fileSpace);
      // The shift is done in 64 bits because exactBits can be 32. For 24 bits the limit is
      // 16777216, itself still exact, hence the strict comparison below.
      const double exactLimit = static_cast<double>(uint64_t{1} << result.exactBits);
      const bool countBeyond = dataset.getTypeClass() == H5T_FLOAT && result.exactBits < 32;
      for (size_t i = 0; i < n; ++i) {
        // A NaN differs from everything, as it should.
        if (!(static_cast<double>(asRead[i]) == asStored[i])) ++result.changed;
        if (countBeyond && asStored[i] > exactLimit) ++result.beyondExact;
      }
    }
  } catch (const H5::Exception& e) {
    failMatrix(matrix.path(), "cells cannot be read as unsigned 32-bit integers" + hdf5Detail(e));
  }
  return result;
}
