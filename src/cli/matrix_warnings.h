// What the program says of a barcode-position matrix before its pairs are
// read: the cells that reading them as unsigned 32-bit integers changed, a
// type too narrow for the barcode's codes or a float type holding numbers
// beyond its exact whole numbers, and a chip on which no barcode can be hit.
// Each warning is one line "tessel: warning: <subject>: <what>" on standard
// error, the subject "barcode-position matrix '<path>'" (or the index file
// standing for it); the run's stats list the <what>s.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux/matrix_reading.h"
#include "demux/position_index.h"

// The warnings of `conversion` for barcodes of `barcodeLength` bases (0:
// not known, as for `tessel index`). Throws as failMatrix when no cell
// survives the conversion.
std::vector<std::string> conversionWarnings(const std::string& matrixPath, const MatrixConversion& conversion,
                                            int barcodeLength);

// The warning of an index on which no barcode can be hit (no cell holds a
// code that no other cell holds: an empty dataset, all zeros, one code
// everywhere); empty otherwise. Looks at the table's slots until the first
// code held by one cell, at once on a usable chip.
std::string nothingToHitWarning(const PositionIndex& index, uint64_t cells);

// Prints each warning as its line.
void printMatrixWarnings(const std::string& subject, const std::vector<std::string>& warnings);

// The subjects of the lines.
std::string matrixSubject(const std::string& matrixPath);
std::string indexSubject(const std::string& indexPath);
