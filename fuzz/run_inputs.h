// The files of a whole demultiplexing run derived from a fuzz input, shared
// by the targets that run it (the library's run, the program's pipeline).
//
// Input layout:
//   [0] maxReads [1] bcStart [2] bcLength [3] tagStart [4] tagLength
//   [5] coordDivisor: each by number() in run_inputs.cpp (small values
//       mostly, and the edges now and then)
//   [6] flags: bit 0 read 1 gzip, bit 1 read 2 gzip, bit 2 read 2 is read 1's
//       file, bit 3 cells stored as big-endian 64-bit, bits 4-6 the matrix
//       form (6: no bpMatrix_1, 7: rank 2), bit 7 no earlier output file
//   [7] extents: d0 = b % 5, d1 = b / 5 % 5, d2 = b / 25 % 3; and b / 75 the
//       correction rule of the program's pipeline (0 first, 1 unique, 2
//       exact; from 225 on d2 = 1 and the rule is substitution for an even
//       b, posterior, the run's own exact reads counted first, for an odd one;
//       the library's run always follows the first)
//   then one byte per cell (see matrixCells()), then read 1's text, the
//   separator "\n~~\n" and read 2's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/correction.h"

namespace fuzz_support {

struct Params {
  int32_t maxReads, bcStart, bcLength, tagStart, tagLength, coordDivisor;
  bool gzip1, gzip2, sameFile, bigEndian64, earlierOutput;
  int matrixForm;
  uint32_t d0, d1, d2;
  Correction correction;
  std::vector<uint8_t> cellBytes;
  std::string read1, read2;
};

// The run described by an input of the layout above.
Params parse(const uint8_t* data, size_t size);

// The barcode code of a text as the run computes it.
uint32_t barcodeValue(const std::string& text);

// The cells of the matrix: a cell byte of 0 is an empty cell; 1-127 the code
// of one of the first read-1 records' barcodes; 128-255 such a code with bit
// (c & 31) inverted, so that the run meets exact and one-bit hits.
std::vector<uint32_t> matrixCells(const Params& p);

struct Paths {
  std::string read1, read2, matrix, out;
};

// Writes the inputs of `p` (and an earlier output when asked for) into the
// scratch directory, removing every other file but a matrix of the same
// cells, which is kept (writing it is the slowest step).
Paths writeInputs(const Params& p, const std::vector<uint32_t>& cells);

// The entries of the scratch directory but the output: the run's inputs.
std::vector<std::string> inputEntries();

}  // namespace fuzz_support
