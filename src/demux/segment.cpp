/*
 * Cuts a segment out of a read by unsigned 64-bit arithmetic. The result is a view into the
 * caller's sequence, valid only as long as those bytes are.
 */
#include "demux/segment.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

std::string_view extractSegment(std::string_view sequence, Segment segment) {
  // Sign extension turns -1 into 18446744073709551615, which exceeds any size.
  const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(segment.start));
  const uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(segment.length));
  const uint64_t size = sequence.size();
  if (position > size) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "basic_string::substr: __pos (which is %" PRIu64 ") > this->size() (which is %" PRIu64 ")",
                  position, size);
    throw std::out_of_range(message);
  }
  const uint64_t available = size - position;
  // With size 10, start 8 and length 5, two bytes remain and are returned.
  return sequence.substr(position, count < available ? count : available);
}
