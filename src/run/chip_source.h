// The chip of a run: its barcode-position matrix, or its index file (and the
// matrix the index must be built from, when both are given), each opened
// once for the whole run. Its shape, the check of its cells and its warnings
// come from that one open, for the index phase and the chip counts alike.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "demux/index_phase.h"
#include "demux/part_runner.h"

class StatsRecord;

class ChipSource {
 public:
  // Opens the files given (an empty path is none). A file that cannot be
  // opened is not an error yet: loadIndex throws its failure, where the run
  // reports it in its order of failures.
  ChipSource(const std::string& matrixPath, const std::string& indexPath, const PartRunner& runParts);

  // The matrix's cells as the index reads them, before the run: prints the
  // warnings of their type for barcodes of `barcodeLength` bases (and
  // throws when no cell survives). Nothing without a matrix opened.
  void checkCells(int barcodeLength);

  // The chip's extents (x, y of the packed positions), when the file that
  // gives them was opened.
  std::optional<std::pair<uint32_t, uint32_t>> extents() const;

  // The index phase: the index built from the matrix on `runParts`, or the
  // index file's, checked to be the matrix's when both are given; prints the
  // phase's lines on `console`. Throws the failure of a file that could not
  // be opened, naming it. Call once.
  std::unique_ptr<BarcodeMatrix> loadIndex(std::ostream& console, const PartRunner& runParts);

  // Prints the warnings of the index file's matrix (without a matrix) and of
  // a chip with nothing to hit, for barcodes of `barcodeLength` bases.
  void warnOfIndex(const BarcodeMatrix& loaded, int barcodeLength);

  // Its stats keys: matrix_cells_changed, matrix_warnings.
  void stats(StatsRecord& record) const;

 private:
  std::unique_ptr<BarcodeMatrix> loadIndexFile(std::ostream& console);

  std::string matrixPath_, indexPath_;
  std::unique_ptr<BarcodeMatrix> matrix_;
  std::unique_ptr<IndexFile> indexFile_;
  std::exception_ptr matrixFailure_, indexFailure_;
  uint64_t cellsChanged_ = 0;
  std::vector<std::string> warnings_;
};
