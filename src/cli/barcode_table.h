// A chip's table of barcodes and positions as a vendor ships it: a header
// line naming the columns, then one row per cell with its barcode sequence
// and its x and y; tab- or comma-separated (the header's first tab or comma
// decides), plain or gzip, line ends LF or CRLF, other columns ignored. Read
// once from start to end in large blocks; nothing of it is kept but the
// current block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GzipFileSource;

// The names of the three columns the table must have.
struct BarcodeTableColumns {
  std::string barcode = "barcode";
  std::string x = "x";
  std::string y = "y";
};

// One row, its barcode pointing into the reader's block (valid until the
// next call of next()).
struct BarcodeTableRow {
  uint64_t line = 0;  // 1-based line of the file (the header is line 1)
  const char* barcode = nullptr;
  uint32_t barcodeLength = 0;
  uint64_t x = 0;
  uint64_t y = 0;
};

class BarcodeTableReader {
 public:
  // Opens `path` and reads its header. Throws std::runtime_error naming the
  // file: it cannot be opened, is empty, or lacks a column (the message lists
  // the header's columns and the option that names it).
  BarcodeTableReader(const std::string& path, const BarcodeTableColumns& columns);
  ~BarcodeTableReader();
  BarcodeTableReader(const BarcodeTableReader&) = delete;
  BarcodeTableReader& operator=(const BarcodeTableReader&) = delete;

  // The next row into `row`; false at the end of the table. Empty lines are
  // skipped. Throws std::runtime_error "table '<path>' line N: <what>" for a
  // row with too few fields, an x or y that is not a whole number below
  // 2^32, and when the file cannot be read (a damaged gzip file).
  bool next(BarcodeTableRow& row);

  const std::string& path() const { return path_; }
  char delimiter() const { return delimiter_; }

  // Throws std::runtime_error "table '<path>' line <line>: <what>".
  [[noreturn]] void failAt(uint64_t line, const std::string& what) const;

 private:
  // The next line (without its line end) into [begin, end); false at the end.
  bool nextLine(const char*& begin, const char*& end);
  // Reads more of the file behind the bytes not yet taken; false at its end.
  bool refill();
  uint64_t parseNumber(const char* begin, const char* end, const char* what) const;

  std::string path_;
  std::unique_ptr<GzipFileSource> source_;
  std::vector<char> block_;
  size_t begin_ = 0;  // first byte not yet taken
  size_t end_ = 0;    // bytes held
  bool ended_ = false;
  uint64_t line_ = 0;
  char delimiter_ = '\t';
  size_t barcodeField_ = 0, xField_ = 0, yField_ = 0, neededFields_ = 0;
};
