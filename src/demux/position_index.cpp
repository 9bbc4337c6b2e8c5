#include "demux/position_index.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "demux/barcode_codec.h"

namespace {

// Keys per home slot at most, for a table of its own. High, to stay under 9
// bytes per key even when a few percent of the non-zero cells repeat a code;
// a search then passes about 1 / (2 (1 - load)) slots of other keys.
constexpr double kMaxLoad = 0.94;

// Keys per home slot at most, for a table built over its cell buffer: it may
// use the buffer's 4 bytes per cell besides its own 8 or so per key. At this
// load a search passes one slot of other keys on average. It must stay below
// 2/3, so that the keys (8 bytes each) can be staged at the start of the
// mapping while the cells (4 bytes each) are still read from its end.
constexpr double kSharedLoad = 0.65;

// Empty slots after the last home slot at first; the tail grows if a run
// ever reaches its end.
constexpr uint64_t kInitialTail = 4096;

// Tables of this size or more start on a 2 MiB boundary and are asked for
// transparent huge pages: random probes into megabytes of 4 KiB pages miss
// the TLB on almost every access. Only whole 2 MiB pieces become huge pages;
// the rest of the last one stays in small pages, so nothing is rounded up.
constexpr uint64_t kPageBytes = 4096;
constexpr uint64_t kHugePageBytes = 2u << 20;
constexpr uint64_t kHugeTableBytes = 4u << 20;

constexpr uint64_t roundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

// A zero-filled anonymous mapping of at least `bytes` (rounded up to whole
// pages). Returns null if the memory is not available.
void* mapZeroed(uint64_t bytes, uint64_t* mappedBytes) {
  const uint64_t size = roundUp(bytes, kPageBytes);
  const bool huge = size >= kHugeTableBytes;
  const uint64_t request = huge ? size + kHugePageBytes : size;
  void* raw = mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  char* start = static_cast<char*>(raw);
  if (huge) {
    char* aligned = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(start), kHugePageBytes));
    if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
    const uint64_t after = static_cast<uint64_t>(start + request - (aligned + size));
    if (after != 0) munmap(aligned + size, static_cast<size_t>(after));
    start = aligned;
    madvise(start, static_cast<size_t>(size), MADV_HUGEPAGE);
  }
  *mappedBytes = size;
  return start;
}

// Partitions of the build, by the high bits of the complemented tag (which
// order the home slots): about 32 Ki keys each, so that the slots of one
// partition stay in the core's own cache while they are placed.
int partitionBits(uint64_t cells) {
  int bits = 0;
  while (bits < 14 && (cells >> bits) > (uint64_t{1} << 15)) ++bits;
  return bits;
}

template <class Item>
class LineWriter {
 public:
  static constexpr uint64_t kPerLine = 64 / sizeof(Item);

  LineWriter(Item* target, const std::vector<uint64_t>& starts)
      : target_(target), first_(starts.begin(), starts.end() - 1), next_(first_),
        lines_(first_.size() * kPerLine) {}

  void append(uint64_t stream, const Item& item) {
    const uint64_t at = next_[stream]++;
    Item* line = &lines_[stream * kPerLine];
    line[at % kPerLine] = item;
    if (at % kPerLine == kPerLine - 1) flush(stream, at + 1);
  }

  // Stores what is still buffered; the target is complete afterwards.
  void finish() {
    for (uint64_t stream = 0; stream < next_.size(); ++stream) {
      if (next_[stream] % kPerLine != 0) flush(stream, next_[stream]);
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
  }

 private:
  // Writes the buffered items of `stream` up to (not including) index `end`.
  void flush(uint64_t stream, uint64_t end) {
    const uint64_t lineStart = (end - 1) / kPerLine * kPerLine;
    const uint64_t from = lineStart > first_[stream] ? lineStart : first_[stream];
    const Item* line = &lines_[stream * kPerLine];
#if defined(__SSE2__)
    if (from == lineStart && end == lineStart + kPerLine) {
      const __m128i* in = reinterpret_cast<const __m128i*>(line);
      __m128i* out = reinterpret_cast<__m128i*>(target_ + lineStart);
      for (int i = 0; i < 4; ++i) _mm_stream_si128(out + i, _mm_load_si128(in + i));
      return;
    }
#endif
    std::memcpy(static_cast<void*>(target_ + from), line + (from - lineStart),
                static_cast<size_t>(end - from) * sizeof(Item));
  }

  Item* target_;
  std::vector<uint64_t> first_;
  std::vector<uint64_t> next_;
  struct alignas(64) Line {
    Item items[kPerLine];
  };
  // Line buffers, one per stream, 64-byte aligned.
  class LineBuffers {
   public:
    explicit LineBuffers(uint64_t items) : lines_((items + kPerLine - 1) / kPerLine) {}
    Item& operator[](uint64_t i) { return lines_[i / kPerLine].items[i % kPerLine]; }
   private:
    std::vector<Line> lines_;
  } lines_;
};


}  // namespace

const PositionIndex::Columns PositionIndex::kColumns;
const PositionIndex::ByteTables PositionIndex::kByteTables;

uint64_t PositionIndex::homeSlotsFor(uint64_t keys, double load) {
  // The home slot is the high half of a 32 x 32-bit product, so at most 2^32
  // home slots; beyond that many keys the load rises above the designed one.
  if (keys > (uint64_t{1} << 32)) throw std::bad_alloc();
  const uint64_t homeSlots = static_cast<uint64_t>(static_cast<double>(keys) / load) + 1;
  return homeSlots < (uint64_t{1} << 32) ? homeSlots : uint64_t{1} << 32;
}

PositionIndex PositionIndex::mapped(uint64_t slots) {
  PositionIndex table{Unmapped{}};
  void* memory = mapZeroed(slots * sizeof(Slot), &table.mappedBytes_);
  if (memory == nullptr) throw std::bad_alloc();
  table.mapping_ = memory;
  table.slots_ = static_cast<Slot*>(memory);
  table.totalSlots_ = table.mappedBytes_ / sizeof(Slot);
  return table;
}

PositionIndex::PositionIndex(uint64_t maxKeys) {
  homeSlots_ = homeSlotsFor(maxKeys, kMaxLoad);
  void* memory = mapZeroed((homeSlots_ + kInitialTail) * sizeof(Slot), &mappedBytes_);
  if (memory == nullptr) throw std::bad_alloc();
  mapping_ = memory;
  slots_ = static_cast<Slot*>(memory);
  totalSlots_ = mappedBytes_ / sizeof(Slot);
}

PositionIndex::~PositionIndex() { release(); }

PositionIndex::PositionIndex(PositionIndex&& other) noexcept { *this = std::move(other); }

PositionIndex& PositionIndex::operator=(PositionIndex&& other) noexcept {
  if (this != &other) {
    release();
    slots_ = std::exchange(other.slots_, nullptr);
    homeSlots_ = std::exchange(other.homeSlots_, 0);
    totalSlots_ = std::exchange(other.totalSlots_, 0);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    size_ = std::exchange(other.size_, 0);
    end_ = std::exchange(other.end_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

void PositionIndex::release() {
  if (mapping_ != nullptr) munmap(mapping_, static_cast<size_t>(mappedBytes_));
  mapping_ = nullptr;
  slots_ = nullptr;
  homeSlots_ = totalSlots_ = mappedBytes_ = size_ = end_ = 0;
}

void PositionIndex::growTo(uint64_t slots) {
  const uint64_t bytes = roundUp(slots * sizeof(Slot), kPageBytes);
  void* grown = mremap(mapping_, static_cast<size_t>(mappedBytes_), static_cast<size_t>(bytes), MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  mapping_ = grown;
  slots_ = static_cast<Slot*>(grown);
  mappedBytes_ = bytes;
  totalSlots_ = bytes / sizeof(Slot);
}

void PositionIndex::trim() {
  const uint64_t keep = roundUp((std::max(homeSlots_, end_) + kWindow) * sizeof(Slot), kPageBytes);
  if (keep >= mappedBytes_) return;
  munmap(static_cast<char*>(mapping_) + keep, static_cast<size_t>(mappedBytes_ - keep));
  mappedBytes_ = keep;
  totalSlots_ = keep / sizeof(Slot);
}

void PositionIndex::addCell(uint32_t code, uint32_t packedPosition) {
  // An index moved from has no table any more.
  if (slots_ == nullptr) *this = PositionIndex(0);
  const uint32_t tag = tagOf(code);
  if (tag != 0) insert(tag, packedPosition);
}

void PositionIndex::insert(uint32_t tag, uint32_t value) {
  const Probe p = probeOfTag(tag);
  Slot* s = slots_ + p.home;
  while (s->tag > p.tag) ++s;
  if (s->tag == p.tag) {
    s->value = kAmbiguous;
    return;
  }
  // Shift the rest of the run up by one slot; its keys stay in order and
  // after their homes.
  uint64_t at = static_cast<uint64_t>(s - slots_);
  uint64_t end = at;
  while (slots_[end].tag != 0) ++end;
  if (end + kWindow >= totalSlots_) {
    growTo(totalSlots_ + totalSlots_ / 16 + kInitialTail);
    s = slots_ + at;
  }
  std::memmove(s + 1, s, static_cast<size_t>(end - at) * sizeof(Slot));
  *s = Slot{p.tag, value};
  ++size_;
  if (end + 1 > end_) end_ = end + 1;
}

// Room for the table at the shared load, with the cells at the end, and in
// any case 12 bytes per cell: 8 to stage each key before the 4 of the cells
// (home slots are capped at 2^32, so beyond 2.8 billion cells the first term
// alone would not do).
PositionIndex::CellBuffer::CellBuffer(uint64_t cellCount)
    : table_(mapped(std::max(homeSlotsFor(cellCount, kSharedLoad), cellCount + cellCount / 2) + kInitialTail)),
      count_(cellCount) {
  cells_ = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(table_.slots_) +
                                       table_.mappedBytes_ - cellCount * sizeof(uint32_t));
}

PositionIndex PositionIndex::fromCells(const uint32_t* cells, uint64_t count, uint32_t xExtent) {
  return build(PositionIndex(Unmapped{}), cells, count, xExtent, kMaxLoad);
}

PositionIndex PositionIndex::fromCells(CellBuffer cells, uint32_t xExtent) {
  return build(std::move(cells.table_), cells.cells_, cells.count_, xExtent, kSharedLoad);
}

PositionIndex PositionIndex::build(PositionIndex table, const uint32_t* cells, uint64_t count,
                                   uint32_t xExtent, double load) {
  // Pass 1: the non-zero cells, counted per partition.
  const int bits = partitionBits(count);
  const uint64_t partitions = uint64_t{1} << bits;
  auto partitionOf = [bits](uint32_t tag) {
    return static_cast<uint64_t>((static_cast<uint64_t>(~tag) << bits) >> 32);
  };
  std::vector<uint64_t> start(partitions + 1, 0);
  for (uint64_t k = 0; k < count; ++k) {
    if (cells[k] != 0) ++start[partitionOf(tagOf(cells[k])) + 1];
  }
  for (uint64_t p = 0; p < partitions; ++p) start[p + 1] += start[p];
  const uint64_t keys = start[partitions];

  // Where the cells lie inside the table's mapping, if they do.
  const char* tableBegin = reinterpret_cast<const char*>(table.slots_);
  const char* cellsBegin = reinterpret_cast<const char*>(cells);
  const bool shared = table.slots_ != nullptr && cellsBegin >= tableBegin &&
                      cellsBegin < tableBegin + table.mappedBytes_;
  const uint64_t homeSlots = homeSlotsFor(keys, load);
  if (!shared) table = mapped(homeSlots + kInitialTail);
  table.homeSlots_ = homeSlots;

  // Pass 2: stage every key in slots start[p] .. start[p + 1] - 1 of its
  // partition p, in cell order. With shared memory the staged keys end
  // before the cells begin (the buffer is sized for that).
  {
    LineWriter<Slot> writer(table.slots_, start);
    uint32_t x = 0, y = 0;
    for (uint64_t k = 0; k < count; ++k) {
      const uint32_t code = cells[k];
      if (code != 0) {
        const uint32_t tag = tagOf(code);
        writer.append(partitionOf(tag), Slot{tag, CoordPairToInt(x, y)});
      }
      if (++x == xExtent) x = 0, ++y;
    }
    writer.finish();
  }
  if (shared) {
    // The cells are consumed; their memory becomes empty slots.
    std::memset(const_cast<char*>(cellsBegin), 0, static_cast<size_t>(count * sizeof(uint32_t)));
  }

  // The first home slot of each partition: its keys all land at or after it.
  std::vector<uint64_t> firstHome(partitions + 1);
  for (uint64_t p = 0; p < partitions; ++p) firstHome[p] = ((p << (32 - bits)) * homeSlots) >> 32;
  firstHome[partitions] = homeSlots;
  // Staging in place works when no partition's keys are staged after its
  // first home slot. Only very skewed inputs (a few codes in most cells) or
  // tiny ones break that; their keys are taken out and inserted one by one.
  bool inPlace = true;
  for (uint64_t p = 0; inPlace && p < partitions; ++p) inPlace = start[p] <= firstHome[p];
  if (inPlace) {
    table.placeStaged(start.data(), firstHome.data(), partitions);
  } else {
    std::vector<Slot> staged(table.slots_, table.slots_ + keys);
    std::memset(static_cast<void*>(table.slots_), 0, static_cast<size_t>(keys) * sizeof(Slot));
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < staged.size(); ++i) {
      if (i + kAhead < staged.size()) table.prefetch(table.probeOfTag(staged[i + kAhead].tag));
      table.insert(staged[i].tag, staged[i].value);
    }
  }
  table.trim();
  return table;
}

void PositionIndex::placeStaged(const uint64_t* start, const uint64_t* firstHome, uint64_t partitions) {
  // From the last partition to the first: sort the staged keys by home slot
  // (counting sort; equal homes by decreasing tag), empty the staging slots
  // and place the keys in order, each at its home or right after the
  // previous key. Everything at or after start[p] is then placed or empty,
  // and the keys land at or after firstHome[p] >= start[p], so no staged key
  // is overwritten. A key reaching a slot already taken by the next
  // partition (a run crossing the boundary) goes in by insert(), which moves
  // that run up.
  uint64_t largest = 0, widest = 0;
  for (uint64_t p = 0; p < partitions; ++p) {
    largest = std::max(largest, start[p + 1] - start[p]);
    widest = std::max(widest, firstHome[p + 1] - firstHome[p]);
  }
  std::vector<Slot> sorted(static_cast<size_t>(largest));
  std::vector<uint32_t> offset(static_cast<size_t>(widest) + 2);
  for (uint64_t p = partitions; p-- > 0;) {
    const uint64_t n = start[p + 1] - start[p];
    if (n == 0) continue;
    const uint64_t base = firstHome[p];
    const Slot* staging = slots_ + start[p];
    // Homes run from base to firstHome[p + 1] included: a home slot can be
    // shared with the next partition.
    const uint64_t homes = firstHome[p + 1] - base + 1;
    std::fill(offset.begin(), offset.begin() + static_cast<ptrdiff_t>(homes + 1), 0u);
    for (uint64_t i = 0; i < n; ++i) ++offset[probeOfTag(staging[i].tag).home - base + 1];
    for (uint64_t h = 1; h <= homes; ++h) offset[h] += offset[h - 1];
    for (uint64_t i = 0; i < n; ++i) sorted[offset[probeOfTag(staging[i].tag).home - base]++] = staging[i];
    std::memset(static_cast<void*>(slots_ + start[p]), 0, static_cast<size_t>(n) * sizeof(Slot));

    // Equal homes are few: order them by insertion.
    for (uint64_t i = 1; i < n; ++i) {
      const Slot key = sorted[i];
      const uint64_t home = probeOfTag(key.tag).home;
      uint64_t j = i;
      while (j > 0 && sorted[j - 1].tag < key.tag && probeOfTag(sorted[j - 1].tag).home == home) {
        sorted[j] = sorted[j - 1];
        --j;
      }
      sorted[j] = key;
    }

    uint64_t free = base;  // the slot after the keys placed so far
    uint64_t i = 0;
    for (; i < n; ++i) {
      const Slot key = sorted[i];
      if (i > 0 && key.tag == sorted[i - 1].tag) {
        slots_[free - 1].value = kAmbiguous;
        continue;
      }
      const uint64_t home = probeOfTag(key.tag).home;
      const uint64_t at = home > free ? home : free;
      if (slots_[at].tag != 0) break;
      if (at + kWindow >= totalSlots_) growTo(totalSlots_ + totalSlots_ / 16 + kInitialTail);
      slots_[at] = key;
      ++size_;
      free = at + 1;
      if (free > end_) end_ = free;
    }
    for (; i < n; ++i) insert(sorted[i].tag, sorted[i].value);
  }
}
