/*
 * Pins the packing of barcodes and coordinate pairs to worked numbers, including input outside the
 * normal range. Both barcode entry points must give the same code for each text.
 */
#include "demux/barcode_codec.h"

#include <gtest/gtest.h>

#include <string>

// A base takes two bits, the first base lowest: A 0, C 1, T 2, G 3, other bytes 0. ACGT is 0 + 4 +
// 48 + 128 = 180. A 17th base wraps onto the first and is added, so 1 + 1 gives 2.
TEST(BarcodeCodec, SeqToIntWorkedExamples) {
  const struct {
    std::string text;
    uint32_t code;
  } cases[] = {
      {"", 0},
      {"ACGT", 180},
      {"acgt", 0},
      {"ACNT", 132},
      {"C", 1},
      {"CA", 1},
      {"CAA", 1},
      {"GA", 3},
      {"AG", 12},
      {std::string(16, 'G'), 4294967295u},
      {std::string(16, 'T'), 2863311530u},
      {std::string(16, 'A') + "C", 1},
      {"C" + std::string(15, 'A') + "C", 2},
      {std::string("\x80\xff" "C", 3), 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seq_to_int(c.text), c.code) << c.text;
    EXPECT_EQ(barcodeCode(c.text.data(), c.text.size()), c.code) << c.text;
  }
}

// y is not masked: 65536 carries into the high half and unpacks as x 1, y 0. x = 70000 keeps 70000
// - 65536 = 4464.
TEST(BarcodeCodec, CoordPairToIntWorkedExamples) {
  const struct {
    uint32_t x, y, packed, unpackedX, unpackedY;
  } cases[] = {
      {3, 5, 196613, 3, 5},
      {0, 0, 0, 0, 0},
      {65535, 65535, 4294967295u, 65535, 65535},
      {70000, 0, 292552704, 4464, 0},
      {0, 65536, 65536, 1, 0},
  };
  for (const auto& c : cases) {
    const uint32_t packed = CoordPairToInt(c.x, c.y);
    EXPECT_EQ(packed, c.packed);
    EXPECT_EQ(packedX(packed), c.unpackedX);
    EXPECT_EQ(packedY(packed), c.unpackedY);
  }
}
