// The list of the cells a run wrote records for (--barcodes): per matched
// barcode code, the cell's packed position and its records, written at the
// end as a gzip TSV sorted by barcode:
//   barcode<TAB>x<TAB>y<TAB>reads
// one row per cell hit, barcode the CB bases, x and y the records' (after
// the coordinate divisor), reads the records written for it.
//
// The counts live in an open-addressing table of 16-byte slots (code,
// position, count) kept at most three quarters full and doubled when it
// fills: 21 to 43 bytes per cell hit (64 for the moment of a doubling),
// however large the chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AtomicOutput;

class CellList {
 public:
  // Barcodes of `barcodeLength` bases (1-16); coordinates divided by `divisor`.
  CellList(size_t barcodeLength, uint32_t divisor);

  // One record of the cell with `code` (never 0) at `packedPosition`.
  // Throws std::bad_alloc.
  void add(uint32_t code, uint32_t packedPosition);

  size_t cells() const { return used_; }
  // Bytes of the table now.
  size_t tableBytes() const { return slots_.size() * sizeof(Slot); }

  // Writes the list to `path` atomically (see AtomicOutput). Throws
  // std::runtime_error "cannot write barcodes file '<path>': <reason>". The
  // table is sorted in place, so add() must not follow.
  void write(const std::string& path);
  // The same into `file` (opened as "barcodes file"), which is committed.
  void write(AtomicOutput& file);

 private:
  struct Slot {
    uint32_t code;  // 0: empty
    uint32_t position;
    uint64_t reads;
  };

  void grow();

  size_t barcodeLength_;
  uint32_t divisor_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};
