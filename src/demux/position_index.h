// Barcode code -> packed position, built once per run and then only read.
//
// Open addressing with Robin Hood linear probing over 8-byte slots, sized
// once for the number of non-zero cells. Code 0 is never a key, so a zero key
// marks an empty slot. A code seen in two or more cells keeps its slot with
// the value kAmbiguous, which no cell of a usable matrix can pack to (the x
// extent is at most 65536, the y range at most 65536 and the cell count below
// 2^32, so x = 65535 with y = 65535 never occurs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class PositionIndex {
 public:
  static constexpr uint32_t kAmbiguous = 0xFFFFFFFFu;

  // An index with room for `maxKeys` distinct codes.
  explicit PositionIndex(uint64_t maxKeys = 0);

  // Records one non-zero cell: a new code maps to `packedPosition`, a code
  // already present becomes ambiguous. At most maxKeys distinct codes.
  void addCell(uint32_t code, uint32_t packedPosition);

  // True when `code` is a key; its value (possibly kAmbiguous) goes to *value.
  bool lookup(uint32_t code, uint32_t* value) const {
    if (code == 0) return false;
    uint64_t slot = homeSlot(code);
    for (uint64_t distance = 0;; ++distance) {
      const Slot& s = slots_[slot];
      if (s.key == code) {
        *value = s.value;
        return true;
      }
      if (s.key == 0 || displacement(slot, s.key) < distance) return false;
      slot = slot + 1 == capacity_ ? 0 : slot + 1;
    }
  }

  // Starts loading the slot where a search for `code` begins.
  void prefetch(uint32_t code) const { __builtin_prefetch(&slots_[homeSlot(code)]); }

  uint64_t size() const { return size_; }
  uint64_t memoryBytes() const { return capacity_ * sizeof(Slot); }

 private:
  struct Slot {
    uint32_t key;
    uint32_t value;
  };
  struct FreeDeleter {
    void operator()(Slot* p) const;
  };

  static uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
  }
  uint64_t homeSlot(uint32_t code) const {
    return (static_cast<uint64_t>(mix(code)) * capacity_) >> 32;
  }
  uint64_t displacement(uint64_t slot, uint32_t key) const {
    const uint64_t home = homeSlot(key);
    return slot >= home ? slot - home : slot + capacity_ - home;
  }

  uint64_t capacity_ = 0;
  uint64_t size_ = 0;
  std::unique_ptr<Slot[], FreeDeleter> slots_;
};
