// The two 32-bit encodings of the demultiplexer.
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
