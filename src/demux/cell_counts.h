// The exact reads of every chip cell over a whole run: the priors of the
// posterior correction rule.
//
// One 32-bit count per cell of the matrix, by cell number (x + y * xExtent,
// the order of the matrix's cells), 4 bytes per cell whether the cell was
// read or not: 2.66 GB for a chip of 6.65 x 10^8 cells, beside its index of
// about 8.5 bytes per cell. Counts stop at 2^32 - 1 rather than wrap. The
// memory is mapped zero-filled, so a chip's untouched pages cost nothing
// until counted. A CellCounts may also view counts held elsewhere (a mapped
// counts file), read-only.
#pragma once

#include <cstdint>

#include "demux/barcode_codec.h"

class MoleculeSet;

class CellCounts {
 public:
  static constexpr uint32_t kMaxCount = 0xFFFFFFFFu;

  // Zero counts for `cells` cells of a chip `xExtent` cells wide. Throws
  // std::bad_alloc.
  CellCounts(uint64_t cells, uint32_t xExtent);
  // A read-only view of `cells` counts at `counts`, which must outlive it.
  static CellCounts view(const uint32_t* counts, uint64_t cells, uint32_t xExtent);
  ~CellCounts();
  CellCounts(CellCounts&& other) noexcept;
  CellCounts& operator=(CellCounts&& other) noexcept;
  CellCounts(const CellCounts&) = delete;
  CellCounts& operator=(const CellCounts&) = delete;

  uint64_t cells() const { return cells_; }
  uint32_t xExtent() const { return xExtent_; }
  // The cell number of a packed position; at most cells() - 1 for a
  // position the chip's index holds.
  uint64_t cellOf(uint32_t packedPosition) const {
    return static_cast<uint64_t>(packedY(packedPosition)) * xExtent_ + packedX(packedPosition);
  }
  // The count of the cell at a packed position the index holds.
  uint32_t at(uint32_t packedPosition) const { return counts_[cellOf(packedPosition)]; }
  void prefetch(uint32_t packedPosition) const { __builtin_prefetch(counts_ + cellOf(packedPosition)); }

  // The counts in cell order; data() throws std::logic_error on a view.
  const uint32_t* counts() const { return counts_; }
  uint32_t* data();

  // One more exact read at a packed position (one thread at a time).
  void add(uint32_t packedPosition) {
    uint32_t& c = data()[cellOf(packedPosition)];
    if (c != kMaxCount) ++c;
  }
  // Adds `other`'s counts cell by cell, stopping at kMaxCount. Throws
  // std::invalid_argument when the two differ in cells or width.
  void addAll(const CellCounts& other);

  // The exact reads these counts were made from, and the read pairs read.
  uint64_t exactReads = 0;
  uint64_t pairsRead = 0;
  // The (cell, UMI) pairs of the exact reads, when they were gathered (a
  // run with a tag segment); held elsewhere, null otherwise.
  const MoleculeSet* molecules = nullptr;

 private:
  CellCounts() = default;
  void release();

  uint32_t* counts_ = nullptr;
  uint64_t cells_ = 0;
  uint32_t xExtent_ = 0;
  bool owned_ = false;
};
