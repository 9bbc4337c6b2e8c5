#include "demux/position_index.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {
// Keys per slot at most; keeps probe sequences short while costing under
// 9 bytes per key.
constexpr double kMaxLoad = 0.9;
}  // namespace

void PositionIndex::FreeDeleter::operator()(Slot* p) const { std::free(p); }

PositionIndex::PositionIndex(uint64_t maxKeys) {
  // One slot more than keys, so every probe sequence meets an empty slot.
  // The capacity stays below 2^32 for the 32-bit multiply-shift slot mapping.
  uint64_t capacity = static_cast<uint64_t>(static_cast<double>(maxKeys) / kMaxLoad) + 1;
  if (capacity <= maxKeys) capacity = maxKeys + 1;
  if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
  if (capacity <= maxKeys) throw std::bad_alloc();
  void* memory = std::calloc(capacity, sizeof(Slot));
  if (memory == nullptr) throw std::bad_alloc();
  slots_.reset(static_cast<Slot*>(memory));
  capacity_ = capacity;
}

void PositionIndex::addCell(uint32_t code, uint32_t packedPosition) {
  uint32_t key = code;
  uint32_t value = packedPosition;
  uint64_t slot = homeSlot(key);
  for (uint64_t distance = 0;; ++distance) {
    Slot& s = slots_[slot];
    if (s.key == 0) {
      s.key = key;
      s.value = value;
      ++size_;
      return;
    }
    if (s.key == key) {
      // Only the code being added can meet itself: a code displaced below is
      // unique in the table.
      s.value = kAmbiguous;
      return;
    }
    const uint64_t resident = displacement(slot, s.key);
    if (resident < distance) {
      std::swap(key, s.key);
      std::swap(value, s.value);
      distance = resident;
    }
    slot = slot + 1 == capacity_ ? 0 : slot + 1;
  }
}
