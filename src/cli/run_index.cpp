/*
 * Gives a run its matrix with a ready index, either built from the matrix or viewed in an index
 * file.
 */
#include "cli/run_index.h"

#include "demux/index_file.h"

std::unique_ptr<BarcodeMatrix> loadRunIndex(std::ostream& console, const std::string& matrixPath,
                                            const std::string& indexPath, const PartRunner& runParts) {
  if (indexPath.empty()) return loadBarcodeMatrix(console, matrixPath.c_str(), runParts);
  std::unique_ptr<IndexFile> file = IndexFile::open(indexPath, runParts);
  if (!matrixPath.empty()) {
    std::unique_ptr<BarcodeMatrix> matrix = openBarcodeMatrix(matrixPath.c_str());
    const uint32_t cells = matrixCellsChecksum(*matrix);
    // The matrix serves only this check and is freed with the block; the result comes from the
    // file.
    file->requireBuiltFrom(indexedMatrixOf(*matrix, cells), matrixPath);
  }
  auto loaded = std::make_unique<BarcodeMatrix>();
  const IndexedMatrix& m = file->matrix();
  for (int d = 0; d < 3; ++d) loaded->dims[d] = m.dims[d];
  loaded->xExtent = m.dims[0];
  // With y 50 and z 2, yExtent is 100.
  loaded->yExtent = m.dims[1] * m.dims[2];
  console << "x:" << m.dims[0] << " y:" << m.dims[1] << " z:" << m.dims[2] << std::endl;
  console << "building map..." << std::endl;
  loaded->index = PositionIndex::view(file->index().table());
  // The index views the file's table, so the file must live as long as it.
  loaded->indexFile = std::move(file);
  console << "done!" << std::endl;
  return loaded;
}
