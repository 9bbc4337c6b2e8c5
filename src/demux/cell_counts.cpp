/*
 * Keeps one saturating 32-bit count per chip cell, either in anonymous memory it maps and unmaps
 * itself or in memory another owner holds. The flag owned_ tells the two apart: release() unmaps
 * only when it is set, and data(), through which add() and addAll() write, refuses a view that has
 * cells.
 */
#include "demux/cell_counts.h"

#include <sys/mman.h>

#include <new>
#include <stdexcept>
#include <utility>

CellCounts::CellCounts(uint64_t cells, uint32_t xExtent) : cells_(cells), xExtent_(xExtent), owned_(true) {
  if (cells == 0) return;
  void* memory = mmap(nullptr, cells * sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  counts_ = static_cast<uint32_t*>(memory);
}

CellCounts CellCounts::view(const uint32_t* counts, uint64_t cells, uint32_t xExtent) {
  CellCounts c;
  c.counts_ = const_cast<uint32_t*>(counts);
  c.cells_ = cells;
  c.xExtent_ = xExtent;
  return c;
}

CellCounts::~CellCounts() { release(); }

// The members start at their defaults, null and unowned, so the release() inside the assignment
// finds nothing to unmap.
CellCounts::CellCounts(CellCounts&& other) noexcept { *this = std::move(other); }

CellCounts& CellCounts::operator=(CellCounts&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::exchange(other.counts_, nullptr);
    cells_ = std::exchange(other.cells_, 0);
    xExtent_ = other.xExtent_;
    owned_ = std::exchange(other.owned_, false);
    exactReads = other.exactReads;
    pairsRead = other.pairsRead;
    molecules = other.molecules;
  }
  return *this;
}

void CellCounts::release() {
  if (owned_ && counts_ != nullptr) munmap(counts_, cells_ * sizeof(uint32_t));
  counts_ = nullptr;
  owned_ = false;
}

uint32_t* CellCounts::data() {
  if (!owned_ && cells_ != 0) throw std::logic_error("the cell counts are a read-only view");
  return counts_;
}

void CellCounts::addAll(const CellCounts& other) {
  if (other.cells_ != cells_ || other.xExtent_ != xExtent_) {
    throw std::invalid_argument("cell counts of chips of different sizes cannot be added");
  }
  uint32_t* mine = data();
  for (uint64_t k = 0; k < cells_; ++k) {
    // Added in 64 bits so that an overflow shows: 0xFFFFFFFF + 1 gives 4294967296 here and is
    // stored as kMaxCount, where 32 bits would give 0.
    const uint64_t sum = uint64_t{mine[k]} + other.counts_[k];
    mine[k] = sum > kMaxCount ? kMaxCount : static_cast<uint32_t>(sum);
  }
  exactReads += other.exactReads;
  pairsRead += other.pairsRead;
}
