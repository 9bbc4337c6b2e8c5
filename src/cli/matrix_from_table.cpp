/*
 * Builds a matrix's cell array from a table read as a stream, stopping at the first fault. Extents
 * that were not given are found by a pass of their own; the main pass then checks rows as it reads
 * them, gathers them in batches whose memory is prefetched, and applies each batch in table order.
 * The cell array doubles as the record of taken positions, and two bit sets indexed by barcode
 * code count the shared barcodes. A last scan over the cells locates the examples.
 */
#include "cli/matrix_from_table.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "demux/barcode_codec.h"

namespace {

constexpr size_t kSharedExamples = 5;
constexpr size_t kCellsPerExample = 4;
// Rows whose memory is fetched together before any of them is applied.
constexpr int kBatch = 32;

}  // namespace

ZeroedWords::ZeroedWords(uint64_t count) {
  // mmap refuses a length of 0, so an empty request still maps one word.
  bytes_ = static_cast<size_t>(count == 0 ? 1 : count) * sizeof(uint32_t);
  void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Huge pages where the system gives them: the bitmaps are touched at
  // random, and with 4 KiB pages nearly every row would miss the TLB.
  madvise(memory, bytes_, MADV_HUGEPAGE);
  words_ = static_cast<uint32_t*>(memory);
}

ZeroedWords::~ZeroedWords() {
  if (words_ != nullptr) munmap(words_, bytes_);
}

// Swaps, so that the old mapping passes to `other` and is unmapped by its destructor; when
// move-constructing, that is a null pointer, which the destructor skips.
ZeroedWords& ZeroedWords::operator=(ZeroedWords&& other) noexcept {
  std::swap(words_, other.words_);
  std::swap(bytes_, other.bytes_);
  return *this;
}

namespace {

struct Bits {
  ZeroedWords words;
  // Rounds up to whole words: 2-base barcodes have 16 codes and take one word, 16-base ones have
  // 2^32 and take 2^27 words.
  void allocate(uint64_t bits) { words = ZeroedWords((bits + 31) / 32); }
  // Sets bit `i`; returns whether it was set before.
  bool testAndSet(uint64_t i) {
    uint32_t& w = words[i >> 5];
    const uint32_t mask = 1u << (i & 31);
    const bool was = (w & mask) != 0;
    w |= mask;
    return was;
  }
  void prefetch(uint64_t i) const { __builtin_prefetch(&words[i >> 5], 1); }
};

// Decodes two bits per base, the first base in the lowest bits: code 13 (binary 001101) of length
// 3 gives CGA. It must stay the inverse of barcodeCode, because the search for the examples' cells
// encodes this text again.
std::string barcodeOfCode(uint32_t code, uint32_t length) {
  static const char kBases[4] = {'A', 'C', 'T', 'G'};
  std::string text(length, 'A');
  for (uint32_t i = 0; i < length; ++i) text[i] = kBases[(code >> (2 * i)) & 3u];
  return text;
}

std::string shownBarcode(const BarcodeTableRow& row) {
  return row.barcodeLength > 40 ? std::string(row.barcode, 40) + "..." : std::string(row.barcode, row.barcodeLength);
}

// Checks a row's barcode: its length (the first row's, at most 16) and its bases.
void checkBarcode(const BarcodeTableReader& table, const BarcodeTableRow& row, uint32_t length) {
  if (row.barcodeLength == 0) table.failAt(row.line, "its barcode is empty");
  if (row.barcodeLength > 16) {
    table.failAt(row.line, "its barcode '" + shownBarcode(row) + "' has " + std::to_string(row.barcodeLength) +
                               " bases: a barcode code holds at most 16");
  }
  if (row.barcodeLength != length) {
    table.failAt(row.line, "its barcode '" + shownBarcode(row) + "' has " + std::to_string(row.barcodeLength) +
                               " bases, the first row's " + std::to_string(length) +
                               ": every barcode of a chip must have the same length");
  }
  bool allA = true;
  for (uint32_t i = 0; i < row.barcodeLength; ++i) {
    const char c = row.barcode[i];
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') {
      table.failAt(row.line, "its barcode '" + shownBarcode(row) + "' holds '" + std::string(1, c) + "' at base " +
                                 std::to_string(i + 1) + ": only A, C, G and T (upper case) can be encoded");
    }
    allA = allA && c == 'A';
  }
  // Without this refusal a cell holding the barcode would look empty, and a second row at its
  // position would pass unnoticed.
  if (allA) {
    table.failAt(row.line, "its barcode '" + shownBarcode(row) +
                               "' is all A's, whose code 0 stands for an empty cell: no run could hit it");
  }
}

// The first line of the table before `beforeLine` listing (x, y).
uint64_t firstLineOf(const std::string& path, const BarcodeTableColumns& columns, uint64_t x, uint64_t y,
                     uint64_t beforeLine) {
  // Reads the table again from its start, which happens only after a duplicate is met and saves
  // keeping a line number per cell. A result of 0 means that no such row was found, and the
  // message then omits the line.
  BarcodeTableReader table(path, columns);
  BarcodeTableRow row;
  while (table.next(row) && row.line < beforeLine) {
    if (row.x == x && row.y == y) return row.line;
  }
  return 0;
}

void findExtents(const std::string& path, const MatrixTableOptions& options, uint32_t& xExtent,
                 uint32_t& yExtent) {
  BarcodeTableReader table(path, options.columns);
  BarcodeTableRow row;
  uint64_t maxX = 0, maxY = 0;
  bool any = false;
  while (table.next(row)) {
    maxX = std::max(maxX, row.x);
    maxY = std::max(maxY, row.y);
    any = true;
  }
  if (!any) throw std::runtime_error("table '" + path + "' holds no row below its header line");
  // Sets only an axis left at 0; a given extent stands, and the main pass refuses rows beyond it.
  // A largest x of 1023 gives extent 1024, and 65535 is the largest accepted.
  if (options.xExtent == 0) {
    if (maxX >= kMaxMatrixExtent) {
      throw std::runtime_error("table '" + path + "': its x reaches " + std::to_string(maxX) +
                               ", and a matrix holds x from 0 to 65535");
    }
    xExtent = static_cast<uint32_t>(maxX + 1);
  }
  if (options.yExtent == 0) {
    if (maxY >= kMaxMatrixExtent) {
      throw std::runtime_error("table '" + path + "': its y reaches " + std::to_string(maxY) +
                               ", and a matrix holds y from 0 to 65535");
    }
    yExtent = static_cast<uint32_t>(maxY + 1);
  }
}

}  // namespace

MatrixCells matrixCellsFromTable(const std::string& path, const MatrixTableOptions& options) {
  MatrixCells m;
  m.xExtent = options.xExtent;
  m.yExtent = options.yExtent;
  if (m.xExtent > kMaxMatrixExtent || m.yExtent > kMaxMatrixExtent) {
    throw std::runtime_error("extents " + std::to_string(m.xExtent) + " x " + std::to_string(m.yExtent) +
                             ": a matrix holds x and y from 0 to 65535 (extents of at most 65536)");
  }
  // Opened first, so that a missing file or column fails before any pass.
  BarcodeTableReader table(path, options.columns);
  if (m.xExtent == 0 || m.yExtent == 0) {
    findExtents(path, options, m.xExtent, m.yExtent);
    m.extentsFound = true;
  }
  // Each extent may be 65536, but not both: 65536 x 65536 is 2^32, one too many, while 65536 x
  // 65535 passes.
  if (m.cellCount() > 0xFFFFFFFFull) {
    throw std::runtime_error("extents " + std::to_string(m.xExtent) + " x " + std::to_string(m.yExtent) +
                             ": a matrix holds fewer than 4294967296 cells");
  }
  // extentsFound is set when either axis was found, so the axis's own option is checked too: with
  // only --x-extent given, x reads as given and y as found.
  const auto extentSource = [&](bool x) {
    if (m.extentsFound && (x ? options.xExtent == 0 : options.yExtent == 0)) return std::string(" found");
    return std::string(x ? " given by --x-extent" : " given by --y-extent");
  };
  m.cells = ZeroedWords(m.cellCount());
  uint32_t* cells = m.cells.get();
  const uint64_t xExtent = m.xExtent;

  // `seen` marks the codes met so far, `repeated` those already counted as shared.
  Bits seen, repeated;
  struct Pending {
    uint64_t line;
    uint64_t cell;
    uint32_t code;
  };
  Pending batch[kBatch];
  BarcodeTableRow row;
  bool more = true;
  // Applies the rows of the batch in their order.
  const auto apply = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const Pending& p = batch[i];
      if (cells[p.cell] != 0) {
        const uint64_t x = p.cell % xExtent, y = p.cell / xExtent;
        const uint64_t first = firstLineOf(path, options.columns, x, y, p.line);
        table.failAt(p.line, "its position x " + std::to_string(x) + ", y " + std::to_string(y) +
                                 " is listed twice" + (first != 0 ? " (first on line " + std::to_string(first) + ")" : "") +
                                 ": a cell holds one barcode");
      }
      cells[p.cell] = p.code;
      // For a barcode in three cells, the first row only sets the bit, the second adds 1 barcode
      // and 2 cells, and the third 1 more cell: 1 barcode, 3 cells.
      if (seen.testAndSet(p.code)) {
        // Left until the first repeat, so that a table without one does not pay for a second bit
        // set.
        if (!repeated.words.get()) repeated.allocate(uint64_t{1} << (2 * m.barcodeLength));
        ++m.sharedCells;
        if (!repeated.testAndSet(p.code)) {
          ++m.sharedBarcodes;
          ++m.sharedCells;  // the cell that held it first
          if (m.sharedExamples.size() < kSharedExamples) {
            m.sharedExamples.push_back({barcodeOfCode(p.code, m.barcodeLength), {}});
          }
        }
      }
    }
  };
  while (more) {
    int n = 0;
    try {
      while (n < kBatch && (more = table.next(row))) {
        if (m.rows == 0) {
          m.barcodeLength = row.barcodeLength;
          // A length of 0 or above 16 allocates nothing; checkBarcode rejects that row before the
          // set is touched.
          if (row.barcodeLength >= 1 && row.barcodeLength <= 16) seen.allocate(uint64_t{1} << (2 * row.barcodeLength));
        }
        checkBarcode(table, row, m.barcodeLength);
        // The bounds are checked before the row joins the batch, because apply indexes the cells
        // without a test, and an x beyond the extent would land on a cell of another y.
        if (row.x >= xExtent) {
          table.failAt(row.line, "its x " + std::to_string(row.x) + " is outside the x extent " +
                                     std::to_string(m.xExtent) + extentSource(true) + " (x from 0 to " +
                                     std::to_string(m.xExtent - 1) + ")");
        }
        if (row.y >= m.yExtent) {
          table.failAt(row.line, "its y " + std::to_string(row.y) + " is outside the y extent " +
                                     std::to_string(m.yExtent) + extentSource(false) + " (y from 0 to " +
                                     std::to_string(m.yExtent - 1) + ")");
        }
        Pending& p = batch[n++];
        p.line = row.line;
        // With an x extent of 100, x 3 and y 2 give cell 203; apply gets them back as remainder
        // and quotient.
        p.cell = row.y * xExtent + row.x;
        p.code = barcodeCode(row.barcode, row.barcodeLength);
        seen.prefetch(p.code);
        __builtin_prefetch(cells + p.cell, 1);
        ++m.rows;
      }
    } catch (const std::runtime_error&) {
      // `n` counts only rows that passed their checks, so the faulty row is left out. If one of
      // the others repeats a position, apply throws that fault instead.
      apply(n);  // a fault of an earlier row is the one to report
      throw;
    }
    apply(n);
  }
  // Still without rows here only if both extents were given; otherwise findExtents has refused the
  // table.
  if (m.rows == 0) throw std::runtime_error("table '" + path + "' holds no row below its header line");

  // Where the examples sit, in cell order.
  if (!m.sharedExamples.empty()) {
    std::vector<uint32_t> codes;
    for (const SharedBarcode& s : m.sharedExamples) codes.push_back(barcodeCode(s.barcode.data(), s.barcode.size()));
    const uint64_t count = m.cellCount();
    // The full scan is made only when a barcode is shared. `codes` runs parallel to
    // sharedExamples, and cells after an example's fourth are left out.
    for (uint64_t k = 0; k < count; ++k) {
      if (cells[k] == 0) continue;
      for (size_t e = 0; e < codes.size(); ++e) {
        if (cells[k] == codes[e] && m.sharedExamples[e].cells.size() < kCellsPerExample) {
          m.sharedExamples[e].cells.emplace_back(static_cast<uint32_t>(k % xExtent), static_cast<uint32_t>(k / xExtent));
        }
      }
    }
  }
  return m;
}
