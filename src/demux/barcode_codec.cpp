/*
 * Encodes barcode texts and cell positions as 32-bit numbers, looking bases up in a compile-time
 * table.
 */
#include "demux/barcode_codec.h"

namespace {

struct BaseValues {
  uint8_t value[256] = {};
  constexpr BaseValues() {
    value[static_cast<unsigned char>('C')] = 1;
    value[static_cast<unsigned char>('T')] = 2;
    value[static_cast<unsigned char>('G')] = 3;
  }
};
constexpr BaseValues kBaseValues;

}  // namespace

uint32_t barcodeCode(const char* text, size_t length) {
  uint32_t code = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t base = kBaseValues.value[static_cast<unsigned char>(text[i])];
    // "CT" gives 1 + (2 << 2) = 9. The mask returns position 16 to shift 0, as shifting by 32 is
    // undefined.
    code += base << ((2 * i) & 31);
  }
  return code;
}

uint32_t seq_to_int(std::string text) { return barcodeCode(text.data(), text.size()); }

uint32_t CoordPairToInt(uint32_t x, uint32_t y) { return x * 65536u + y; }
