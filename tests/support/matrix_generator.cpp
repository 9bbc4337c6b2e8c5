/*
 * Computes each matrix cell from the seed and its index alone, with hashes in place of a running
 * generator. One hash decides whether a cell is empty, plain or duplicate, and another gives a
 * plain cell its code; a duplicate looks up an earlier plain cell by recomputing it. The writer
 * can therefore fill the dataset slab by slab without keeping earlier cells.
 */
#include "matrix_generator.h"

#include <H5Cpp.h>

#include <algorithm>
#include <vector>

#include "seeded_random.h"

namespace synthetic {

namespace {

constexpr uint64_t kSelectStream = 0x5E1EC7ull << 40;
constexpr uint64_t kCodeStream = 0xC0DEull << 48;

enum class CellKind { Empty, Duplicate, Plain };

CellKind kindOf(const MatrixParams& params, uint64_t k) {
  // The top 53 bits scaled by 2^-53 give a u from 0 up to but not including 1. With the default
  // shares, u below 0.02 is empty and u from there to 0.021 a duplicate.
  const double u = static_cast<double>(mix64(params.seed ^ kSelectStream ^ mix64(k)) >> 11) * 0x1.0p-53;
  if (u < params.emptyShare) return CellKind::Empty;
  if (u < params.emptyShare + params.duplicateShare && k > 0) return CellKind::Duplicate;
  return CellKind::Plain;
}

uint32_t plainCode(const MatrixParams& params, uint64_t k) {
  const uint32_t code = static_cast<uint32_t>(mix64(params.seed ^ kCodeStream ^ mix64(k + 1)) >> 32);
  // 0 marks an empty cell, so a hash of 0 becomes 1.
  return code != 0 ? code : 1;
}

}  // namespace

uint32_t matrixCell(const MatrixParams& params, uint64_t k) {
  switch (kindOf(params, k)) {
    case CellKind::Empty:
      return 0;
    case CellKind::Plain:
      return plainCode(params, k);
    case CellKind::Duplicate:
      break;
  }
  // Repeat the code of an earlier plain cell; the few tries that land on an
  // empty or duplicated cell draw again.
  uint64_t h = mix64(params.seed ^ mix64(k) ^ 0xD0Bull);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The high half of the 128-bit product maps h onto 0 to k - 1: h = 2^63 with k = 10 gives 5.
    // So j is always an earlier cell.
    const uint64_t j = static_cast<uint64_t>((static_cast<unsigned __int128>(h) * k) >> 64);
    if (kindOf(params, j) == CellKind::Plain) return plainCode(params, j);
    h = mix64(h);
  }
  return plainCode(params, k);
}

void writeMatrix(const MatrixParams& params, const std::string& path) {
  const hsize_t side = params.side;
  const hsize_t dims[3] = {side, side, 1};
  H5::H5File file(path, H5F_ACC_TRUNC);
  H5::DataSpace fileSpace(3, dims);
  // No modification times in the object header, so that a seed gives the
  // same file byte for byte.
  H5::DSetCreatPropList creation;
  H5Pset_obj_track_times(creation.getId(), false);
  H5::DataSet dataset = file.createDataSet("bpMatrix_1", H5::PredType::STD_U32LE, fileSpace, creation);

  constexpr hsize_t kRowsPerSlab = 256;
  std::vector<uint32_t> slab;
  for (hsize_t row = 0; row < side; row += kRowsPerSlab) {
    // The last slab may be shorter: a side of 1000 is written as 256, 256, 256 and 232 rows.
    const hsize_t rows = std::min(kRowsPerSlab, side - row);
    slab.resize(rows * side);
    const uint64_t first = static_cast<uint64_t>(row) * side;
    for (uint64_t i = 0; i < slab.size(); ++i) slab[i] = matrixCell(params, first + i);
    const hsize_t start[3] = {row, 0, 0};
    const hsize_t count[3] = {rows, side, 1};
    H5::DataSpace slabSpace(3, count);
    fileSpace.selectHyperslab(H5S_SELECT_SET, count, start);
    dataset.write(slab.data(), H5::PredType::NATIVE_UINT32, slabSpace, fileSpace);
  }
}

}  // namespace synthetic
