#include "cli/matrix_extents.h"

#include <H5Cpp.h>

#include <stdexcept>

MatrixExtents readMatrixExtents(const std::string& path) {
  try {
    const H5::H5File file(path, H5F_ACC_RDONLY);
    const H5::DataSpace space = file.openDataSet("bpMatrix_1").getSpace();
    hsize_t dims[3] = {0, 0, 0};
    if (space.getSimpleExtentNdims() != 3) throw std::runtime_error("dataset 'bpMatrix_1' is not of rank 3");
    space.getSimpleExtentDims(dims, nullptr);
    return {static_cast<uint32_t>(dims[0]), static_cast<uint32_t>(dims[1] * dims[2])};
  } catch (const H5::Exception& e) {
    throw std::runtime_error("cannot read barcode-position matrix '" + path + "': " + e.getDetailMsg());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot read barcode-position matrix '" + path + "': " + e.what());
  }
}
