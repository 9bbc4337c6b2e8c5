#include "formats/cell_barcode.h"

namespace {

constexpr char kBases[4] = {'A', 'C', 'T', 'G'};
// Byte order of the code values A 0, C 1, T 2, G 3: T and G change places,
// and the same table takes a rank back to its value.
constexpr uint32_t kRank[4] = {0, 1, 3, 2};

}  // namespace

char* putCellBarcode(char* out, uint32_t code, size_t length) {
  for (size_t i = 0; i < length; ++i) *out++ = kBases[(code >> (2 * i)) & 3u];
  return out;
}

std::string cellBarcode(uint32_t code, size_t length) {
  std::string text(length, 'A');
  putCellBarcode(&text[0], code, length);
  return text;
}

uint32_t barcodeSortKey(uint32_t code, size_t length) {
  uint32_t key = 0;
  for (size_t i = 0; i < length; ++i) key = (key << 2) | kRank[(code >> (2 * i)) & 3u];
  return key;
}

uint32_t codeOfSortKey(uint32_t key, size_t length) {
  uint32_t code = 0;
  for (size_t i = 0; i < length; ++i) code |= kRank[(key >> (2 * (length - 1 - i))) & 3u] << (2 * i);
  return code;
}
