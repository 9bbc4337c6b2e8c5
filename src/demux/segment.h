// The substring rule for the barcode and tag segments of a read-1 sequence.
#pragma once

#include <cstdint>
#include <string_view>

// The segment of `sequence` at `start` of `length` bytes, clipped at its end.
// Start and length are taken as unsigned 64-bit sizes, so a negative start is
// out of range and a negative length runs to the end. A start past the end
// throws std::out_of_range with the standard substr message.
std::string_view extractSegment(std::string_view sequence, int32_t start, int32_t length);
