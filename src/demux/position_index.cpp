#include "demux/position_index.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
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

  // Stream s fills target[first[s]], target[first[s] + 1], ...
  LineWriter(Item* target, const uint64_t* first, uint64_t streams)
      : target_(target), first_(first, first + streams), next_(first_), lines_(streams * kPerLine) {}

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
  if (isView()) throw std::logic_error("cannot add cells to a view of a stored table");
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
  return fromCells(cells, count, xExtent, runPartsInOrder);
}

PositionIndex PositionIndex::fromCells(CellBuffer cells, uint32_t xExtent) {
  return fromCells(std::move(cells), xExtent, runPartsInOrder);
}

PositionIndex PositionIndex::fromCells(const uint32_t* cells, uint64_t count, uint32_t xExtent,
                                       const PartRunner& runParts) {
  return build(PositionIndex(Unmapped{}), cells, count, xExtent, kMaxLoad, runParts);
}

PositionIndex PositionIndex::fromCells(CellBuffer cells, uint32_t xExtent, const PartRunner& runParts) {
  return build(std::move(cells.table_), cells.cells_, cells.count_, xExtent, kSharedLoad, runParts);
}

namespace {

// Ranges of cells the counting and staging passes are split into: about a
// million cells each, at most 64 (the per-range counts stay small).
uint64_t cellRangesFor(uint64_t cells) {
  const uint64_t ranges = cells >> 20;
  return ranges < 1 ? 1 : ranges > 64 ? 64 : ranges;
}

// Parts a run of `partitions` partitions is split into: at most 256, so
// that each part does enough work to outweigh handing it out.
uint64_t groupsFor(uint64_t partitions) { return partitions < 256 ? partitions : 256; }

}  // namespace

// The build, in steps whose parts are independent (see PartRunner):
//  1. per range of cells, the non-zero cells counted per partition (the high
//     bits of the complemented tag, which order the home slots);
//  2. per range, every key staged in its partition's staging slots, ranges in
//     cell order, so a partition's keys are in cell order;
//  3. per partition, its keys sorted by home slot and decreasing tag, repeated
//     codes merged into one ambiguous key, and where its keys would end if
//     it started alone counted;
//  then, serially, where each partition really starts (after the keys that
//  the partitions before it spill past its first home slot);
//  4. per partition, its keys written to their slots, each at its home or
//     right after the previous key.
// The staging slots are either the table's own first slots (when every
// partition's staging slots lie before its first home slot) or a separate
// array. Staged in the table, step 4 runs in waves from the last partition
// to the first, each wave's staging slots lying before all the slots it
// writes (a partition without such room is a wave alone, its keys copied
// out first), and each partition empties its staging slots once placed.
class PositionIndex::Build {
 public:
  Build(PositionIndex table, const uint32_t* cells, uint64_t count, uint32_t xExtent, double load,
        const PartRunner& runParts)
      : table_(std::move(table)),
        cells_(cells),
        count_(count),
        xExtent_(xExtent),
        load_(load),
        runParts_(runParts),
        bits_(partitionBits(count)),
        partitions_(uint64_t{1} << bits_),
        ranges_(cellRangesFor(count)) {}

  PositionIndex run() {
    countKeys();
    takeTable();
    stageKeys();
    sortPartitions();
    layOutPartitions();
    placeKeys();
    table_.size_ = size_;
    table_.end_ = end_;
    table_.trim();
    return std::move(table_);
  }

 private:
  uint64_t partitionOf(uint32_t tag) const {
    return static_cast<uint64_t>((static_cast<uint64_t>(~tag) << bits_) >> 32);
  }
  uint64_t rangeBegin(uint64_t r) const { return count_ / ranges_ * r + std::min(r, count_ % ranges_); }
  // Part g of `groups` equal parts of [from, to).
  static std::pair<uint64_t, uint64_t> groupRange(uint64_t from, uint64_t to, uint64_t groups, uint64_t g) {
    return std::make_pair(from + (to - from) * g / groups, from + (to - from) * (g + 1) / groups);
  }

  // Step 1, and the staging slots it gives: start_[p], the first staging
  // slot of partition p; first_[r * partitions + p], the first of range r's
  // keys in it; keys_, the non-zero cells.
  void countKeys() {
    std::vector<uint32_t> counts(static_cast<size_t>(ranges_ * partitions_), 0);
    runParts_(static_cast<size_t>(ranges_), [&](size_t r) {
      uint32_t* c = &counts[r * partitions_];
      const uint64_t end = rangeBegin(r + 1);
      for (uint64_t k = rangeBegin(r); k < end; ++k) {
        if (cells_[k] != 0) ++c[partitionOf(tagOf(cells_[k]))];
      }
    });
    start_.resize(static_cast<size_t>(partitions_ + 1));
    first_.resize(static_cast<size_t>(ranges_ * partitions_));
    uint64_t keys = 0;
    for (uint64_t p = 0; p < partitions_; ++p) {
      start_[p] = keys;
      for (uint64_t r = 0; r < ranges_; ++r) {
        first_[r * partitions_ + p] = keys;
        keys += counts[r * partitions_ + p];
      }
    }
    start_[partitions_] = keys;
    keys_ = keys;
  }

  // The table sized for the keys (the cells' own mapping when they lie in
  // it), the first home slot of each partition, and where the keys are
  // staged.
  void takeTable() {
    const char* tableBegin = reinterpret_cast<const char*>(table_.slots_);
    const char* cellsBegin = reinterpret_cast<const char*>(cells_);
    shared_ = table_.slots_ != nullptr && cellsBegin >= tableBegin && cellsBegin < tableBegin + table_.mappedBytes_;
    const uint64_t homeSlots = homeSlotsFor(keys_, load_);
    if (!shared_) table_ = mapped(homeSlots + kInitialTail);
    table_.homeSlots_ = homeSlots;
    // The first home slot of each partition: its keys all land at or after it.
    firstHome_.resize(static_cast<size_t>(partitions_ + 1));
    for (uint64_t p = 0; p < partitions_; ++p) firstHome_[p] = ((p << (32 - bits_)) * homeSlots) >> 32;
    firstHome_[partitions_] = homeSlots;
    // Staging in the table needs every partition's staging slots before its
    // first home slot. Only very skewed inputs (a few codes in most cells) or
    // tiny ones break that.
    inPlace_ = true;
    for (uint64_t p = 0; inPlace_ && p < partitions_; ++p) inPlace_ = start_[p] <= firstHome_[p];
    if (!inPlace_) separate_.resize(static_cast<size_t>(keys_));
    staging_ = inPlace_ ? table_.slots_ : separate_.data();
  }

  // Step 2. With shared memory the staged keys end before the cells begin
  // (the buffer is sized for that); each range's cells are consumed by it
  // and become empty slots.
  void stageKeys() {
    runParts_(static_cast<size_t>(ranges_), [&](size_t r) {
      LineWriter<Slot> writer(staging_, &first_[r * partitions_], partitions_);
      const uint64_t begin = rangeBegin(r), end = rangeBegin(r + 1);
      // (A range that is not empty has cells, so xExtent > 0.)
      if (begin == end) return;
      uint32_t x = static_cast<uint32_t>(begin % xExtent_), y = static_cast<uint32_t>(begin / xExtent_);
      for (uint64_t k = begin; k < end; ++k) {
        const uint32_t code = cells_[k];
        if (code != 0) {
          const uint32_t tag = tagOf(code);
          writer.append(partitionOf(tag), Slot{tag, CoordPairToInt(x, y)});
        }
        if (++x == xExtent_) x = 0, ++y;
      }
      writer.finish();
      if (shared_) {
        std::memset(const_cast<uint32_t*>(cells_ + begin), 0, static_cast<size_t>((end - begin) * sizeof(uint32_t)));
      }
    });
    first_ = std::vector<uint64_t>();
  }

  // Step 3: unique_[p] keys remain in the staging slots of p, in slot order;
  // alone they would end before slot alone_[p].
  void sortPartitions() {
    unique_.resize(static_cast<size_t>(partitions_));
    alone_.resize(static_cast<size_t>(partitions_));
    const uint64_t sortGroups = groupsFor(partitions_);
    runParts_(static_cast<size_t>(sortGroups), [&](size_t g) {
      const auto span = groupRange(0, partitions_, sortGroups, g);
      std::vector<Slot> sorted;
      std::vector<uint32_t> offset;
      for (uint64_t p = span.first; p < span.second; ++p) sortPartition(p, sorted, offset);
    });
  }

  // Step 3 for partition p, with `sorted` and `offset` as scratch space.
  void sortPartition(uint64_t p, std::vector<Slot>& sorted, std::vector<uint32_t>& offset) {
    const PositionIndex& table = table_;
    const uint64_t n = start_[p + 1] - start_[p];
    const uint64_t base = firstHome_[p];
    Slot* keysOf = staging_ + start_[p];
    // Counting sort by home slot. Homes run from base to firstHome[p + 1]
    // included: a home slot can be shared with the next partition.
    const uint64_t homes = firstHome_[p + 1] - base + 1;
    sorted.resize(static_cast<size_t>(n));
    offset.assign(static_cast<size_t>(homes + 1), 0u);
    for (uint64_t i = 0; i < n; ++i) ++offset[table.probeOfTag(keysOf[i].tag).home - base + 1];
    for (uint64_t h = 1; h <= homes; ++h) offset[h] += offset[h - 1];
    for (uint64_t i = 0; i < n; ++i) sorted[offset[table.probeOfTag(keysOf[i].tag).home - base]++] = keysOf[i];
    // Equal homes are few: order them by insertion, decreasing tag.
    for (uint64_t i = 1; i < n; ++i) {
      const Slot key = sorted[i];
      const uint64_t home = table.probeOfTag(key.tag).home;
      uint64_t j = i;
      while (j > 0 && sorted[j - 1].tag < key.tag && table.probeOfTag(sorted[j - 1].tag).home == home) {
        sorted[j] = sorted[j - 1];
        --j;
      }
      sorted[j] = key;
    }
    uint64_t u = 0, free = base;
    for (uint64_t i = 0; i < n; ++i) {
      if (u > 0 && sorted[i].tag == keysOf[u - 1].tag) {
        keysOf[u - 1].value = kAmbiguous;
        continue;
      }
      keysOf[u++] = sorted[i];
      free = std::max<uint64_t>(table.probeOfTag(sorted[i].tag).home, free) + 1;
    }
    unique_[p] = u;
    alone_[p] = free;
  }

  // Where partition p's keys start at the earliest: begin_[p]; all end
  // before begin_[partitions], where the tail must still leave a window.
  void layOutPartitions() {
    begin_.resize(static_cast<size_t>(partitions_ + 1));
    begin_[0] = 0;
    size_ = 0;
    for (uint64_t p = 0; p < partitions_; ++p) {
      begin_[p + 1] = unique_[p] == 0 ? begin_[p] : std::max(alone_[p], begin_[p] + unique_[p]);
      size_ += unique_[p];
    }
    end_ = begin_[partitions_];
    if (end_ + kWindow >= table_.totalSlots_) {
      table_.growTo(end_ + kWindow + kInitialTail);
      if (inPlace_) staging_ = table_.slots_;
    }
  }

  // Step 4 for partition p, from its keys at `keysOf`.
  void place(uint64_t p, const Slot* keysOf) {
    uint64_t free = begin_[p];
    for (uint64_t i = 0; i < unique_[p]; ++i) {
      const uint64_t at = std::max<uint64_t>(table_.probeOfTag(keysOf[i].tag).home, free);
      table_.slots_[at] = keysOf[i];
      free = at + 1;
    }
  }

  // Step 4 over the partitions [from, to); `copyOut` for a partition whose
  // staging slots may lie where its keys go.
  void placeWave(uint64_t from, uint64_t to, bool copyOut) {
    const uint64_t groups = groupsFor(to - from);
    runParts_(static_cast<size_t>(groups), [&](size_t g) {
      const auto span = groupRange(from, to, groups, g);
      std::vector<Slot> copy;
      for (uint64_t p = span.first; p < span.second; ++p) {
        const Slot* keysOf = staging_ + start_[p];
        if (copyOut) {
          copy.assign(keysOf, keysOf + unique_[p]);
          keysOf = copy.data();
        }
        if (inPlace_ && copyOut) emptyStaging(p);
        place(p, keysOf);
        if (inPlace_ && !copyOut) emptyStaging(p);
      }
    });
  }

  void emptyStaging(uint64_t p) {
    std::memset(static_cast<void*>(staging_ + start_[p]), 0,
                static_cast<size_t>(start_[p + 1] - start_[p]) * sizeof(Slot));
  }

  // Step 4: in one wave from a separate staging array; staged in the table,
  // in waves from the last partition to the first.
  void placeKeys() {
    if (!inPlace_) {
      placeWave(0, partitions_, false);
      return;
    }
    uint64_t to = partitions_;
    while (to > 0) {
      // The widest wave [from, to) whose staging slots all lie before the
      // first slot it writes.
      uint64_t from = to;
      while (from > 0 && start_[to] <= std::max(firstHome_[from - 1], begin_[from - 1])) --from;
      if (from == to) {
        placeWave(to - 1, to, true);
        --to;
      } else {
        placeWave(from, to, false);
        to = from;
      }
    }
  }

  PositionIndex table_;
  const uint32_t* const cells_;
  const uint64_t count_;
  const uint32_t xExtent_;
  const double load_;
  const PartRunner& runParts_;
  const int bits_;
  const uint64_t partitions_;
  const uint64_t ranges_;

  uint64_t keys_ = 0;               // non-zero cells
  std::vector<uint64_t> start_;     // staging slots of each partition, and their end
  std::vector<uint64_t> first_;     // per range and partition, its first staging slot
  std::vector<uint64_t> firstHome_; // first home slot of each partition, and the home slots
  bool shared_ = false;             // the cells lie in the table's mapping
  bool inPlace_ = false;            // keys staged in the table's first slots
  std::vector<Slot> separate_;      // the staging slots otherwise
  Slot* staging_ = nullptr;
  std::vector<uint64_t> unique_;    // keys of each partition, repeats merged
  std::vector<uint64_t> alone_;     // where they would end, the partition alone
  std::vector<uint64_t> begin_;     // the first slot each partition may take
  uint64_t size_ = 0;               // keys in all
  uint64_t end_ = 0;                // one past the last slot taken
};

PositionIndex PositionIndex::build(PositionIndex table, const uint32_t* cells, uint64_t count,
                                   uint32_t xExtent, double load, const PartRunner& runParts) {
  return Build(std::move(table), cells, count, xExtent, load, runParts).run();
}

PositionIndex::Table PositionIndex::table() const {
  Table t;
  t.slots = slots_;
  t.homeSlots = homeSlots_;
  t.keys = size_;
  if (slots_ != nullptr) {
    t.slotCount = isView() ? totalSlots_
                           : roundUp(std::max(homeSlots_, end_) + kWindow, kSlotsPerLine);
  }
  return t;
}

PositionIndex PositionIndex::view(const Table& t) {
  if (t.slots == nullptr || reinterpret_cast<uintptr_t>(t.slots) % kTableAlignment != 0) {
    throw std::invalid_argument("the table is not aligned to 64 bytes");
  }
  if (t.homeSlots > (uint64_t{1} << 32)) throw std::invalid_argument("more than 2^32 home slots");
  if (t.slotCount % kSlotsPerLine != 0 || t.slotCount < t.homeSlots + kWindow) {
    throw std::invalid_argument("the slot count is not a whole number of search windows after the home slots");
  }
  if (t.keys > t.slotCount - kWindow) throw std::invalid_argument("more keys than slots");
  const Slot* slots = static_cast<const Slot*>(t.slots);
  for (uint64_t i = t.slotCount - kWindow; i < t.slotCount; ++i) {
    if (slots[i].tag != 0) throw std::invalid_argument("the last search window is not empty");
  }
  PositionIndex index{Unmapped{}};
  index.slots_ = const_cast<Slot*>(slots);
  index.homeSlots_ = t.homeSlots;
  index.totalSlots_ = t.slotCount;
  index.mappedBytes_ = t.slotCount * sizeof(Slot);
  index.size_ = t.keys;
  index.end_ = t.slotCount - kWindow;
  return index;
}

uint32_t PositionIndex::hashFingerprint() {
  // FNV-1a over the hash matrix's columns.
  uint32_t h = 2166136261u;
  for (uint32_t column : kColumns.tag) {
    for (int b = 0; b < 4; ++b) h = (h ^ ((column >> (8 * b)) & 0xFF)) * 16777619u;
  }
  return h;
}
