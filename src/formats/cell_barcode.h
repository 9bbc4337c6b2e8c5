// The bases of a cell's barcode, decoded from its barcode code.
//
// A code holds base i of a barcode of up to 16 bases in bits 2i and 2i + 1
// (A 0, C 1, T 2, G 3). Every other byte of a read counts as A, so the bases
// decoded are those of the cell's barcode in the matrix: equal to the read's
// for a clean hit of an ACGT barcode, with the one error corrected for a
// single-error hit. Longer barcodes wrap in the code and cannot be decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest barcode whose bases its code holds.
constexpr size_t kMaxDecodedBases = 16;

// Writes the `length` (1-16) bases of `code` at `out`; returns the end.
char* putCellBarcode(char* out, uint32_t code, size_t length);

// The same as a string.
std::string cellBarcode(uint32_t code, size_t length);

// A number that orders the codes of barcodes of `length` bases as their
// bases order byte by byte (A < C < G < T), and its inverse.
uint32_t barcodeSortKey(uint32_t code, size_t length);
uint32_t codeOfSortKey(uint32_t key, size_t length);
