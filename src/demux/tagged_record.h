// Formats the tagged FASTQ record of a hit into one reused buffer:
//   @<barcode>_<tag>#<read-2 name>:x<X>:y<Y>\n<sequence>\n+\n<quality>\n
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The most bytes formatTaggedRecord() writes for these pieces.
inline size_t taggedRecordBound(size_t barcode, size_t tag, size_t name, size_t sequence,
                                size_t quality) {
  // Fixed pieces: "@", "_", "#", ":x", ":y", "\n", "\n+\n", "\n" and two numbers.
  return barcode + tag + name + sequence + quality + 12 + 2 * 10;
}

// Writes the record at `out`, which has room for taggedRecordBound() bytes;
// returns the end of what was written.
char* formatTaggedRecord(char* out, std::string_view barcode, std::string_view tag,
                         std::string_view name, uint32_t x, uint32_t y, std::string_view sequence,
                         std::string_view quality);

class TaggedRecordBuffer {
 public:
  // Builds the record; the returned view stays valid until the next call.
  std::string_view format(std::string_view barcode, std::string_view tag, std::string_view name,
                          uint32_t x, uint32_t y, std::string_view sequence,
                          std::string_view quality);

 private:
  std::vector<char> buffer_;
};
