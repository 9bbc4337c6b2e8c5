// A barcode-position matrix's cells built from a chip's table of barcodes
// and positions (see barcode_table.h), checked row by row: barcodes of one
// length of at most 16 bases, only A, C, G and T, not all A's (whose code,
// 0, marks an empty cell); positions within the extents given, or those
// found (a first pass over the table finds them); no position listed twice.
// Barcodes that two or more cells hold are counted and a few of them shown:
// a run hits none of them. The table is read as a stream; what is held is
// the cells (4 bytes each) and one bit per possible code of the barcodes'
// length (512 MiB for 16 bases), another such bit set once a code repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/barcode_table.h"

struct MatrixTableOptions {
  BarcodeTableColumns columns;
  uint32_t xExtent = 0;  // 0: found (the largest x plus one)
  uint32_t yExtent = 0;  // 0: found
};

// A barcode that more than one cell holds, with some of its cells.
struct SharedBarcode {
  std::string barcode;
  std::vector<std::pair<uint32_t, uint32_t>> cells;  // (x, y), the first few
};

// Zero-filled words from the system, handed out lazily (a page on its first
// touch), in huge pages where it gives them.
class ZeroedWords {
 public:
  ZeroedWords() = default;
  explicit ZeroedWords(uint64_t count);  // throws std::bad_alloc
  ~ZeroedWords();
  ZeroedWords(ZeroedWords&& other) noexcept { *this = std::move(other); }
  ZeroedWords& operator=(ZeroedWords&& other) noexcept;
  uint32_t* get() const { return words_; }
  uint32_t& operator[](uint64_t i) const { return words_[i]; }

 private:
  uint32_t* words_ = nullptr;
  size_t bytes_ = 0;
};

struct MatrixCells {
  uint32_t xExtent = 0;
  uint32_t yExtent = 0;
  // Cell k is (k mod xExtent, k div xExtent), as a run reads the matrix.
  ZeroedWords cells;
  uint64_t rows = 0;
  uint32_t barcodeLength = 0;
  uint64_t sharedCells = 0;     // cells whose barcode another cell also holds
  uint64_t sharedBarcodes = 0;  // distinct barcodes held by two or more cells
  std::vector<SharedBarcode> sharedExamples;  // the first few of them
  bool extentsFound = false;

  uint64_t cellCount() const { return static_cast<uint64_t>(xExtent) * yExtent; }
};

// The largest extents a run can address: x below 65536, y below 65536, and
// fewer than 2^32 cells in all.
inline constexpr uint32_t kMaxMatrixExtent = 65536;

// Builds the cells of the table at `path`. Throws std::runtime_error naming
// the table and, for a row, its line: see the header of this file and
// BarcodeTableReader. Throws std::bad_alloc when the cells do not fit memory.
MatrixCells matrixCellsFromTable(const std::string& path, const MatrixTableOptions& options);
