#include "demux/tagged_record.h"

#include <cstring>

namespace {

char* put(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Plain decimal: no sign, no padding, "0" for zero.
char* putDecimal(char* out, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

char* formatTaggedRecord(char* out, std::string_view barcode, std::string_view tag,
                         std::string_view name, uint32_t x, uint32_t y, std::string_view sequence,
                         std::string_view quality) {
  *out++ = '@';
  out = put(out, barcode);
  *out++ = '_';
  out = put(out, tag);
  *out++ = '#';
  out = put(out, name);
  out = put(out, ":x");
  out = putDecimal(out, x);
  out = put(out, ":y");
  out = putDecimal(out, y);
  *out++ = '\n';
  out = put(out, sequence);
  out = put(out, "\n+\n");
  out = put(out, quality);
  *out++ = '\n';
  return out;
}

std::string_view TaggedRecordBuffer::format(std::string_view barcode, std::string_view tag,
                                            std::string_view name, uint32_t x, uint32_t y,
                                            std::string_view sequence, std::string_view quality) {
  const size_t most =
      taggedRecordBound(barcode.size(), tag.size(), name.size(), sequence.size(), quality.size());
  if (buffer_.size() < most) buffer_.resize(most + most / 2);
  char* end = formatTaggedRecord(buffer_.data(), barcode, tag, name, x, y, sequence, quality);
  return std::string_view(buffer_.data(), static_cast<size_t>(end - buffer_.data()));
}
