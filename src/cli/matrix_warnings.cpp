/*
 * Turns the counts gathered while a matrix was converted, and the finished index, into sentences
 * for the user. conversionWarnings() throws when the conversion altered every cell and otherwise
 * returns its findings, while nothingToHitWarning() scans the index table. Neither prints: the
 * caller passes the texts to printMatrixWarnings() with a subject from matrixSubject() or
 * indexSubject().
 */
#include "cli/matrix_warnings.h"

#include <cstdio>
#include <cstring>

#include "demux/matrix_shape.h"

namespace {

std::string count(uint64_t n) { return std::to_string(n); }

}  // namespace

std::vector<std::string> conversionWarnings(const std::string& matrixPath, const MatrixConversion& c,
                                            int barcodeLength) {
  std::vector<std::string> warnings;
  // The test for a nonzero count matters for an empty dataset, where changed and cells are both 0
  // and would otherwise compare as a total loss.
  if (c.checked && c.changed != 0 && c.changed == c.cells) {
    failMatrix(matrixPath, "its dataset holds " + c.typeName + ", and every one of its " + count(c.cells) +
                               " cells changes when read as unsigned 32-bit integers");
  }
  const std::string type = c.typeName.empty() ? "unsigned " + count(c.exactBits) + "-bit integers" : c.typeName;
  if (c.changed != 0) {
    warnings.push_back("its dataset holds " + type + "; reading them as unsigned 32-bit integers changed " +
                       count(c.changed) + " of its " + count(c.cells) +
                       " cells (rounded, or clipped to 0 to 4294967295)");
  }
  // Whole numbers up to 2^exactBits are exact: 24 bits give 16777216. The shift requires exactBits
  // to stay below 64.
  const uint64_t exactLimit = uint64_t{1} << c.exactBits;
  if (c.beyondExact != 0) {
    warnings.push_back("its dataset holds " + type + ", whose whole numbers are exact only up to " +
                       count(exactLimit) + "; " + count(c.beyondExact) + " of its " + count(c.cells) +
                       " cells are above it, codes rounded when the matrix was written (write it as "
                       "unsigned 32-bit integers)");
  }
  // A base takes two bits of a code, so 12 bases need 24 bits and reach 16777215. A 16-bit type,
  // which ends at 65535, would draw this warning; a length of 0 skips the check.
  const uint32_t codeBits = 2 * static_cast<uint32_t>(barcodeLength);
  if (barcodeLength > 0 && c.exactBits < codeBits) {
    warnings.push_back("its dataset holds " + type + ", which hold codes up to " + count(exactLimit - 1) +
                       ", but barcodes of " + count(static_cast<uint64_t>(barcodeLength)) +
                       " bases have codes up to " + count((uint64_t{1} << codeBits) - 1) +
                       ": codes above were lost when the matrix was written (write it as unsigned 32-bit "
                       "integers)");
  }
  return warnings;
}

std::string nothingToHitWarning(const PositionIndex& index, uint64_t cells) {
  // Handled apart from the scan, so that an empty dataset is not described as having cells that
  // hold 0 or repeated codes.
  if (cells == 0) return "its dataset has no cells: no barcode can be hit";
  const PositionIndex::Table table = index.table();
  const unsigned char* slots = static_cast<const unsigned char*>(table.slots);
  for (uint64_t i = 0; i < table.slotCount; ++i) {
    // A slot starts with a 4-byte tag followed by a 4-byte value. They are copied out with memcpy
    // because the table is addressed as plain bytes, which avoids any demand on alignment or type.
    uint32_t tag, value;
    std::memcpy(&tag, slots + i * PositionIndex::kSlotBytes, 4);
    std::memcpy(&value, slots + i * PositionIndex::kSlotBytes + 4, 4);
    // Tag 0 and the value kAmbiguous both mean that the slot offers no hit; one slot with neither
    // is enough to drop the warning.
    if (tag != 0 && value != PositionIndex::kAmbiguous) return std::string();
  }
  return "no barcode can be hit: every one of its " + count(cells) +
         " cells holds 0 (no barcode) or a code that another cell holds too";
}

void printMatrixWarnings(const std::string& subject, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::fprintf(stderr, "tessel: warning: %s: %s\n", subject.c_str(), w.c_str());
}

std::string matrixSubject(const std::string& matrixPath) { return "barcode-position matrix '" + matrixPath + "'"; }

std::string indexSubject(const std::string& indexPath) {
  return "index file '" + indexPath + "' (its barcode-position matrix)";
}
