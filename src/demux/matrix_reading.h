// What reading a barcode-position matrix's cells as unsigned 32-bit integers
// does to them, and how large a code its dataset's type holds: the figures
// the program warns of before a run, and an index file keeps for the runs
// that map it.
#pragma once

#include <cstdint>
#include <string>

struct MatrixConversion {
  // false: the dataset is unsigned integers of at most 32 bits, read as they are.
  bool checked = false;
  std::string typeName;  // e.g. "64-bit floats", "signed 64-bit integers"; empty when not checked
  uint64_t cells = 0;    // counted when checked
  uint64_t changed = 0;  // cells whose value the conversion changes
  // Every code below 2^exactBits is held exactly by the dataset's type (its
  // value bits, or a float's significand's), at most 32.
  uint32_t exactBits = 32;
  // Cells of a float type above 2^exactBits: whole numbers there, but
  // rounded when written if they stood for codes.
  uint64_t beyondExact = 0;
};
