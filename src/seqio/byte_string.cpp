#include "seqio/byte_string.h"

#include <cstdlib>

bool resizeByteString(ByteString& s, uint64_t newCapacity) {
  if (newCapacity > SIZE_MAX) return false;
  void* grown = std::realloc(s.data, static_cast<size_t>(newCapacity));
  if (grown == nullptr) return false;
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
