/*
 * Holds the matrix and index file of a run from their opening until the index phase takes them.
 * The constructor stores failures instead of throwing, and loadIndex rethrows them. checkCells and
 * extents read the opened files, so they must come before loadIndex, which moves or releases them.
 * checkCells and warnOfIndex gather the warnings and the count of changed cells that stats
 * records.
 */
#include "run/chip_source.h"

#include "cli/matrix_warnings.h"
#include "demux/matrix_conversion.h"
#include "stats/stats_record.h"

ChipSource::ChipSource(const std::string& matrixPath, const std::string& indexPath, const PartRunner& runParts)
    : matrixPath_(matrixPath), indexPath_(indexPath) {
  if (!indexPath.empty()) {
    try {
      indexFile_ = IndexFile::open(indexPath, runParts);
    } catch (const std::exception&) {
      // Kept with its type and message, so that the rethrow in loadIndex is the same failure.
      indexFailure_ = std::current_exception();
    }
  }
  if (!matrixPath.empty()) {
    try {
      matrix_ = openBarcodeMatrix(matrixPath.c_str());
    } catch (const std::exception&) {
      matrixFailure_ = std::current_exception();
    }
  }
}

void ChipSource::checkCells(int barcodeLength) {
  // Also the way out when the matrix failed to open: loadIndex reports that.
  if (matrix_ == nullptr) return;
  const MatrixConversion conversion = checkMatrixConversion(*matrix_->file);
  const std::vector<std::string> found = conversionWarnings(matrixPath_, conversion, barcodeLength);
  printMatrixWarnings(matrixSubject(matrixPath_), found);
  warnings_.insert(warnings_.end(), found.begin(), found.end());
  cellsChanged_ = conversion.changed;
}

std::optional<std::pair<uint32_t, uint32_t>> ChipSource::extents() const {
  if (indexFile_ != nullptr) {
    const IndexedMatrix& m = indexFile_->matrix();
    // The second and third dimensions fold into one y extent: dims 100, 200, 2 give x 100 and y
    // 400.
    return std::make_pair(m.dims[0], m.dims[1] * m.dims[2]);
  }
  // When an index was asked for but did not open, the matrix does not stand in for it.
  if (indexPath_.empty() && matrix_ != nullptr) return std::make_pair(matrix_->xExtent, matrix_->yExtent);
  return std::nullopt;
}

std::unique_ptr<BarcodeMatrix> ChipSource::loadIndex(std::ostream& console, const PartRunner& runParts) {
  if (!indexPath_.empty()) return loadIndexFile(console);
  if (matrixFailure_) std::rethrow_exception(matrixFailure_);
  // matrix_ is given away here, which is why a second call cannot work.
  return buildBarcodeIndex(console, std::move(matrix_), runParts);
}

void ChipSource::warnOfIndex(const BarcodeMatrix& loaded, int barcodeLength) {
  // Without the matrix, the index file says what its reading did.
  const std::string subject = matrixPath_.empty() ? indexSubject(indexPath_) : matrixSubject(matrixPath_);
  std::vector<std::string> found;
  // With a matrix given, checkCells has already reported its conversion and set cellsChanged_;
  // doing it here too would repeat the warnings.
  if (matrixPath_.empty() && loaded.indexFile != nullptr) {
    const MatrixConversion& conversion = loaded.indexFile->matrix().conversion;
    found = conversionWarnings(indexPath_, conversion, barcodeLength);
    cellsChanged_ = conversion.changed;
  }
  // The first factor is widened so that the product is taken in 64 bits: 70000 x 70000 cells would
  // wrap in 32.
  const std::string nothing =
      nothingToHitWarning(loaded.index, static_cast<uint64_t>(loaded.dims[0]) * loaded.dims[1] * loaded.dims[2]);
  if (!nothing.empty()) found.push_back(nothing);
  printMatrixWarnings(subject, found);
  warnings_.insert(warnings_.end(), found.begin(), found.end());
}

std::unique_ptr<BarcodeMatrix> ChipSource::loadIndexFile(std::ostream& console) {
  if (indexFailure_) std::rethrow_exception(indexFailure_);
  if (!matrixPath_.empty()) {
    if (matrixFailure_) std::rethrow_exception(matrixFailure_);
    // The checksum comes from the matrix's own cells, so an index built from another matrix is
    // refused before it is used.
    const uint32_t cells = matrixCellsChecksum(*matrix_);
    indexFile_->requireBuiltFrom(indexedMatrixOf(*matrix_, cells), matrixPath_);
    // The matrix served only for the comparison, so its memory is let go before the run proper.
    matrix_.reset();
  }
  auto loaded = std::make_unique<BarcodeMatrix>();
  const IndexedMatrix& m = indexFile_->matrix();
  for (int d = 0; d < 3; ++d) loaded->dims[d] = m.dims[d];
  loaded->xExtent = m.dims[0];
  loaded->yExtent = m.dims[1] * m.dims[2];
  console << "x:" << m.dims[0] << " y:" << m.dims[1] << " z:" << m.dims[2] << std::endl;
  console << "building map..." << std::endl;
  loaded->index = PositionIndex::view(indexFile_->index().table());
  // The index above is a view of the file's table, so the file has to live as long as the loaded
  // matrix and moves into it.
  loaded->indexFile = std::move(indexFile_);
  console << "done!" << std::endl;
  return loaded;
}

void ChipSource::stats(StatsRecord& record) const {
  record.set("matrix_cells_changed", cellsChanged_);
  record.set("matrix_warnings", warnings_);
}
