/*
 * Writes the cell array as an HDF5 dataset into the output's temporary file, and commits it only
 * once that file is closed.
 */
#include "cli/matrix_file_writer.h"

#include <H5Cpp.h>
#include <unistd.h>

#include "demux/atomic_output.h"
#include "demux/matrix_shape.h"

void writeMatrixFile(AtomicOutput& out, const uint32_t* cells, uint32_t xExtent, uint32_t yExtent) {
  if (out.temporaryPath().empty()) {
    out.failWrite("an HDF5 file cannot be written to a stream or a device; name a regular file");
  }
  // HDF5 opens the file by its name: the descriptor only held the place.
  close(out.releaseDescriptor());
  try {
    H5::H5File file(out.temporaryPath(), H5F_ACC_TRUNC);
    const hsize_t dims[3] = {xExtent, yExtent, 1};
    H5::DataSpace space(3, dims);
    H5::DataSet dataset = file.createDataSet(kMatrixDatasetName, H5::PredType::STD_U32LE, space);
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32.
    if (static_cast<uint64_t>(xExtent) * yExtent > 0) dataset.write(cells, H5::PredType::NATIVE_UINT32);
    // Closed by hand, so that a failed flush throws here; the destructors would not pass it on.
    dataset.close();
    space.close();
    file.close();
  } catch (const H5::Exception& e) {
    out.failWrite("HDF5 failed" + hdf5Detail(e));
  }
  out.commit();
}
