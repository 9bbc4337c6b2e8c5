// Formats the tagged FASTQ record of a hit into one reused buffer:
//   @<barcode>_<tag>#<read-2 name>:x<X>:y<Y>\n<sequence>\n+\n<quality>\n
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class TaggedRecordBuffer {
 public:
  // Builds the record; the returned view stays valid until the next call.
  std::string_view format(std::string_view barcode, std::string_view tag, std::string_view name,
                          uint32_t x, uint32_t y, std::string_view sequence,
                          std::string_view quality);

 private:
  std::vector<char> buffer_;
};
