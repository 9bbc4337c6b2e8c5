/*
 * Manages a byte string's storage with realloc and free, so its data must come from the same
 * allocator.
 */
#include "seqio/byte_string.h"

#include <cstdlib>
#include <cstring>

namespace {

#if defined(TESSEL_POISON_GROWN_MEMORY)
constexpr int kGrownMemoryPattern = 0xA5;
#endif

}  // namespace

bool resizeByteString(ByteString& s, uint64_t newCapacity) {
  if (newCapacity > SIZE_MAX) return false;
  // The result stays apart from s.data until it is checked, because a failed realloc leaves the
  // old block allocated and still owned.
  void* grown = std::realloc(s.data, static_cast<size_t>(newCapacity));
  if (grown == nullptr) return false;
#if defined(TESSEL_POISON_GROWN_MEMORY)
  if (newCapacity > s.capacity) {
    std::memset(static_cast<char*>(grown) + s.capacity, kGrownMemoryPattern,
                static_cast<size_t>(newCapacity - s.capacity));
  }
#endif
  // The length is untouched, so shrinking below it is the caller's concern.
  s.data = static_cast<char*>(grown);
  s.capacity = newCapacity;
  return true;
}

void freeByteString(ByteString& s) {
  std::free(s.data);
  s.data = nullptr;
  s.length = 0;
  s.capacity = 0;
}
