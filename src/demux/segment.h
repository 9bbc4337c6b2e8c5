// A segment of a read-1 sequence (the barcode, the tag) and the substring rule
// that cuts it out.
#pragma once

#include <cstdint>
#include <string_view>

// A 0-based start and a length, both signed 32-bit as the R function takes
// them (a negative length runs to the end of the sequence).
struct Segment {
  int32_t start = 0;
  int32_t length = 0;
};

// The segment of `sequence` at `segment.start` of `segment.length` bytes,
// clipped at its end. Start and length are taken as unsigned 64-bit sizes, so
// a negative start is out of range and a negative length runs to the end. A
// start past the end throws std::out_of_range with the standard substr message.
std::string_view extractSegment(std::string_view sequence, Segment segment);
