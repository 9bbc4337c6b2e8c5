// Barcode code -> packed position, built once per run and then only read.
//
// An open-addressing table of 8-byte slots {tag, value}, sized once for the
// number of non-zero cells. Built from a matrix read into its CellBuffer, the
// table also takes over the cell buffer's memory, which lets it run at a low
// load (one slot of other keys passed per search on average) for about 8.3
// bytes per key beyond the buffer; a table of its own runs at a high load
// for about 8.5 bytes per key. The tag is a linear bijection of the code over
// GF(2) (a fixed random invertible 32 x 32 bit matrix, a universal hash):
// code 0, never a key, is the only code with tag 0, so tag 0 marks an empty
// slot. Because the hash is linear, the tag of a code with one bit inverted
// is the code's tag XOR a constant, so the 32 single-bit variants of a
// barcode cost one XOR each to hash.
//
// Slots are kept in ordered linear probing: every key sits at or after its
// home slot, with no empty slot in between, and along each run of occupied
// slots the tags decrease. The home slot is taken from the high bits of the
// complemented tag, so it never decreases as the tag does. A search scans
// from the home slot while the slot's tag is greater than the one sought and
// stops at the first tag not greater (an empty slot's 0 included): the key is
// there or nowhere. Misses stop as early as hits. The table does not wrap:
// runs that pass the last home slot spill into a tail that grows when needed
// and always ends with an empty slot.
//
// A code seen in two or more cells keeps its slot with the value kAmbiguous,
// which no cell of a usable matrix can pack to (the x extent is at most
// 65536, the y range at most 65536 and the cell count below 2^32, so x =
// 65535 with y = 65535 never occurs).
//
// Because every key sits at the first free slot at or after its home, in
// order of decreasing tag, the table is a function of its set of keys alone:
// any order of insertion, and any split of the build into parts, gives the
// same slots. An index can also be a read-only view of such a table held
// elsewhere (a mapped index file): lookups read it in place, nothing is
// copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "demux/part_runner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class PositionIndex {
 public:
  static constexpr uint32_t kAmbiguous = 0xFFFFFFFFu;

  // Where the search for one code starts. Computing probes first lets a
  // caller prefetch several candidates before it looks any of them up.
  struct Probe {
    uint32_t tag;   // 0 only for code 0
    uint64_t home;  // the slot the search starts at
  };

  // An index with room for `maxKeys` distinct codes at its designed load.
  explicit PositionIndex(uint64_t maxKeys = 0);
  ~PositionIndex();
  PositionIndex(PositionIndex&& other) noexcept;
  PositionIndex& operator=(PositionIndex&& other) noexcept;
  PositionIndex(const PositionIndex&) = delete;
  PositionIndex& operator=(const PositionIndex&) = delete;

  class CellBuffer;

  // The index of a matrix's cells: every non-zero cell k becomes a key
  // mapping to CoordPairToInt(k mod xExtent, k div xExtent), a code found in
  // two or more cells maps to kAmbiguous. Sized for the non-zero cells; the
  // same table as addCell on every cell in order would give, built with
  // mostly sequential memory traffic. Throws std::bad_alloc.
  static PositionIndex fromCells(const uint32_t* cells, uint64_t count, uint32_t xExtent);

  // The same from cells read into a CellBuffer, whose memory the index takes
  // over: the table grows over the cells once they are consumed, so it can
  // run at a lower load (shorter searches) and still need less than 9 bytes
  // per key beyond the cell buffer itself.
  static PositionIndex fromCells(CellBuffer cells, uint32_t xExtent);

  // The same builds with their steps split into parts run by `runParts`
  // (the program's threads, say); the table is the same whatever the runner.
  static PositionIndex fromCells(const uint32_t* cells, uint64_t count, uint32_t xExtent,
                                 const PartRunner& runParts);
  static PositionIndex fromCells(CellBuffer cells, uint32_t xExtent, const PartRunner& runParts);

  // The slots of a table as they are stored: `slotCount` slots of 8 bytes
  // (tag, then value, both in the machine's byte order), the first
  // `homeSlots` of them home slots, holding `keys` keys.
  struct Table {
    const void* slots = nullptr;
    uint64_t slotCount = 0;
    uint64_t homeSlots = 0;
    uint64_t keys = 0;
  };
  static constexpr uint64_t kSlotBytes = 8;
  // Where a stored table must start, in bytes (a multiple of this).
  static constexpr uint64_t kTableAlignment = 64;

  // This index's slots up to and including the empty search window that
  // ends every table (a multiple of 8 slots).
  Table table() const;

  // An index reading `table` in place, which must outlive it. Throws
  // std::invalid_argument saying what is wrong when the table cannot be
  // searched safely: misaligned, home slots beyond 2^32 or beyond the slots,
  // a slot count that is not a whole number of search windows, or a last
  // window that is not empty (every search must stop inside the table).
  // A table whose keys are out of order gives wrong answers, never a read
  // outside it; its checksum is the guard against that.
  static PositionIndex view(const Table& table);
  // True when this index reads a table it does not own.
  bool isView() const { return slots_ != nullptr && mapping_ == nullptr; }

  // A fingerprint of the hash the tags are made with: a stored table is only
  // valid with the same hash.
  static uint32_t hashFingerprint();

  // Records one non-zero cell: a new code maps to `packedPosition`, a code
  // already present becomes ambiguous. Code 0 is ignored. Throws
  // std::bad_alloc if the tail cannot grow, std::logic_error on a view.
  void addCell(uint32_t code, uint32_t packedPosition);

  // True when `code` is a key; its value (possibly kAmbiguous) goes to *value.
  bool lookup(uint32_t code, uint32_t* value) const { return find(probe(code), value); }

  // Starts loading the slot where a search for `code` begins.
  void prefetch(uint32_t code) const { prefetch(probe(code)); }

  Probe probe(uint32_t code) const { return probeOfTag(tagOf(code)); }
  // The probe of the code of `p` with bit `bit` (0 to 31) inverted.
  Probe flipped(const Probe& p, int bit) const { return probeOfTag(p.tag ^ kColumns.tag[bit]); }
  // The probe of the code of `p` with the bits of `mask` inverted.
  Probe withMask(const Probe& p, uint32_t mask) const { return probeOfTag(p.tag ^ tagOf(mask)); }
  // Starts loading the 64-byte line a search for `p` examines first.
  void prefetch(const Probe& p) const { __builtin_prefetch(slots_ + (p.home & ~(kSlotsPerLine - 1))); }
  bool find(const Probe& p, uint32_t* value) const {
    if (p.tag == 0) return false;
    const Slot* s = firstNotGreater(p);
    if (s->tag != p.tag) return false;
    *value = s->value;
    return true;
  }

  uint64_t size() const { return size_; }
  // Bytes the table occupies (its mapping, tail included).
  uint64_t memoryBytes() const { return mappedBytes_; }

 private:
  struct Slot {
    uint32_t tag;
    uint32_t value;
  };

  // The tag of each single bit: the columns of the hash matrix.
  struct Columns {
    uint32_t tag[32];
    constexpr Columns();
  };
  // tag(code) as the XOR of one table entry per byte of the code.
  struct ByteTables {
    uint32_t tag[4][256];
    constexpr ByteTables();
  };
  static const Columns kColumns;
  static const ByteTables kByteTables;

  static constexpr uint64_t kSlotsPerLine = 8;  // 64-byte lines
  // Slots one step of a search examines: one aligned line, first the home
  // slot's. The table always ends with this many empty slots, so a step never
  // reads past it.
  static constexpr uint64_t kWindow = kSlotsPerLine;

  // The first slot at or after the home slot of `p` whose tag is not greater
  // than p.tag. With SSE2 a whole window is compared at once, without a
  // branch per slot.
  const Slot* firstNotGreater(const Probe& p) const {
#if defined(__SSE2__)
    const Slot* window = slots_ + (p.home & ~uint64_t{kSlotsPerLine - 1});
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i key = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(p.tag)), bias);
    // Slots of the first line before the home slot count as greater.
    uint32_t greater = windowGreater(window, key, bias) | ((1u << (p.home & (kSlotsPerLine - 1))) - 1);
    while (greater == (1u << kWindow) - 1) {
      window += kWindow;
      greater = windowGreater(window, key, bias);
    }
    return window + __builtin_ctz(~greater);
#else
    const Slot* s = slots_ + p.home;
    while (s->tag > p.tag) ++s;
    return s;
#endif
  }

#if defined(__SSE2__)
  // Bit i set when the tag of window[i] is greater than the key (both
  // compared unsigned, as signed after flipping the top bit).
  static uint32_t windowGreater(const Slot* window, __m128i key, __m128i bias) {
    const __m128i* in = reinterpret_cast<const __m128i*>(window);
    uint32_t mask = 0;
    for (uint64_t quad = 0; quad < kWindow / 4; ++quad) {
      const __m128 low = _mm_castsi128_ps(_mm_load_si128(in + 2 * quad));
      const __m128 high = _mm_castsi128_ps(_mm_load_si128(in + 2 * quad + 1));
      // The tags of four slots: the even 32-bit lanes of both loads.
      const __m128i tags = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i gt = _mm_cmpgt_epi32(_mm_xor_si128(tags, bias), key);
      mask |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(gt))) << (4 * quad);
    }
    return mask;
  }
#endif

  static uint32_t tagOf(uint32_t code) {
    return kByteTables.tag[0][code & 0xFF] ^ kByteTables.tag[1][(code >> 8) & 0xFF] ^
           kByteTables.tag[2][(code >> 16) & 0xFF] ^ kByteTables.tag[3][code >> 24];
  }
  Probe probeOfTag(uint32_t tag) const {
    return {tag, (static_cast<uint64_t>(~tag) * homeSlots_) >> 32};
  }

  struct Unmapped {};
  explicit PositionIndex(Unmapped) {}
  // An index over a zero-filled mapping of `slots` slots, without home slots yet.
  static PositionIndex mapped(uint64_t slots);
  // Home slots for `keys` keys at `load` keys per home slot.
  static uint64_t homeSlotsFor(uint64_t keys, double load);
  // Builds the table from `count` cells; the cells may lie in the table's
  // own mapping, after the slots the keys are first staged in. Its steps are
  // the member functions of Build.
  class Build;
  static PositionIndex build(PositionIndex table, const uint32_t* cells, uint64_t count,
                             uint32_t xExtent, double load, const PartRunner& runParts);
  // Returns the slots after the last key and its search window to the system.
  void trim();

  void insert(uint32_t tag, uint32_t value);
  void release();
  // Makes room for at least `slots` slots, keeping the content; new slots are empty.
  void growTo(uint64_t slots);

  Slot* slots_ = nullptr;
  uint64_t homeSlots_ = 0;    // home slots are 0 .. homeSlots_ - 1
  uint64_t totalSlots_ = 0;   // home slots and tail; the last kWindow are always empty
  uint64_t mappedBytes_ = 0;
  uint64_t size_ = 0;
  uint64_t end_ = 0;          // one past the last slot ever taken
  void* mapping_ = nullptr;   // start of the mapping (slots_ may start later)
};

// Memory for reading a matrix's cells into, which the index built from them
// takes over (see fromCells). Zero-filled; the cells sit at its end.
class PositionIndex::CellBuffer {
 public:
  // Throws std::bad_alloc.
  explicit CellBuffer(uint64_t cellCount);
  uint32_t* data() { return cells_; }
  uint64_t size() const { return count_; }

 private:
  friend class PositionIndex;
  PositionIndex table_;
  uint32_t* cells_ = nullptr;
  uint64_t count_ = 0;
};

constexpr PositionIndex::Columns::Columns() : tag() {
  // 32 linearly independent random columns (SplitMix64 draws; a draw that
  // depends on the columns already taken is skipped), so the matrix is
  // invertible and the tag a bijection.
  uint32_t basis[32] = {};  // basis[b]: reduced vector whose highest set bit is b
  uint64_t state = 0x7E55E1ull;
  int taken = 0;
  while (taken < 32) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const uint32_t column = static_cast<uint32_t>(z >> 32);
    uint32_t reduced = column;
    for (int b = 31; b >= 0 && reduced != 0; --b) {
      if ((reduced >> b & 1u) != 0 && basis[b] != 0) reduced ^= basis[b];
    }
    if (reduced == 0) continue;
    int top = 31;
    while ((reduced >> top & 1u) == 0) --top;
    basis[top] = reduced;
    tag[taken++] = column;
  }
}

constexpr PositionIndex::ByteTables::ByteTables() : tag() {
  const Columns columns;
  for (int byte = 0; byte < 4; ++byte) {
    for (int value = 0; value < 256; ++value) {
      uint32_t t = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if ((value >> bit & 1) != 0) t ^= columns.tag[8 * byte + bit];
      }
      tag[byte][value] = t;
    }
  }
}
