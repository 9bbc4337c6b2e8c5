// A growable byte string with manually managed storage.
#pragma once

#include <cstdint>

struct ByteString {
  uint64_t length = 0;    // content bytes
  uint64_t capacity = 0;  // bytes allocated; 0 while data is null
  char* data = nullptr;   // owned; NUL-terminated after every read
};

// Resizes `s` to `newCapacity` bytes, keeping its content. Returns false
// (leaving `s` unchanged) when the allocation fails. Built with
// TESSEL_POISON_GROWN_MEMORY (the sanitizer and fuzz builds), every newly
// grown byte is first set to a non-zero pattern, so that content read
// without its terminator shows at once instead of when the heap held zeros.
bool resizeByteString(ByteString& s, uint64_t newCapacity);

// Writes the terminator after the content when the storage has room for it
// (it always has, except right after a byte was stored in the last slot).
inline void terminateByteString(ByteString& s) {
  if (s.length < s.capacity) s.data[s.length] = '\0';
}

// Empties `s`, keeping its storage (and writing the terminator if it has one).
inline void clearByteString(ByteString& s) {
  s.length = 0;
  terminateByteString(s);
}

// Releases the storage of `s`, leaving it empty.
void freeByteString(ByteString& s);
