// The two pieces every record formatter writes with: bytes copied as they
// are, and plain decimals (no sign, no padding, "0" for zero). Each returns
// the end of what it wrote; the caller has made room.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

inline char* putText(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

inline char* putDecimal(char* out, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}
