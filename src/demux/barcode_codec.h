// The two 32-bit encodings of the demultiplexer: the barcode code of a text
// and the packed position of a chip cell.
//
// `seq_to_int` and `CoordPairToInt` are named as the library's interface
// names them (exported native functions, whose names callers rely on); every
// other function here follows the project's lowerCamelCase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Barcode code of a text: A 0, C 1, T 2, G 3 (any other byte 0); the byte at
// position i adds its value shifted left by (2 * i) mod 32, modulo 2^32.
uint32_t seq_to_int(std::string text);

// The same code, computed in place over `length` bytes at `text`.
uint32_t barcodeCode(const char* text, size_t length);

// Packed position: x in the high 16 bits, y in the low 16, modulo 2^32.
uint32_t CoordPairToInt(uint32_t x, uint32_t y);

// The x and the y of a packed position.
inline uint32_t packedX(uint32_t packedPosition) { return packedPosition >> 16; }
inline uint32_t packedY(uint32_t packedPosition) { return packedPosition & 0xFFFFu; }
