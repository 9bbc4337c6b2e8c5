// A growable byte string with manually managed storage.
#pragma once

#include <cstdint>

struct ByteString {
  uint64_t length = 0;    // content bytes
  uint64_t capacity = 0;  // bytes allocated; 0 while data is null
  char* data = nullptr;   // owned; NUL-terminated after every completed read
};

// Resizes `s` to `newCapacity` bytes, keeping its content. Returns false
// (leaving `s` unchanged) when the allocation fails.
bool resizeByteString(ByteString& s, uint64_t newCapacity);

// Releases the storage of `s`, leaving it empty.
void freeByteString(ByteString& s);
