/*
 * Decides whether a hit can be written as an alignment record, and words the header comments that
 * explain the record's tags. checkAlignmentFields() tests the name, sequence, quality and tag
 * texts in that order and hands the first misfit to refuse(), which throws, so an error names one
 * reason even when several apply. The byte ranges are tested by allWithin(), for which an empty
 * text fits.
 */
#include "formats/alignment_fields.h"

#include <cstdint>
#include <stdexcept>

namespace {

// Does not return, so callers need no branch after it. The name is cut to 60 bytes, with "..."
// added when it was longer, and a tab in it shows as \x09.
[[noreturn]] void refuse(const HitFields& hit, const char* format, const std::string& reason) {
  // The name as far as it helps finding the record, a byte that is no
  // printable character as \xHH (a NUL would end the message).
  const std::string_view name = hit.name.substr(0, 60);
  std::string shown;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= ' ' && u <= '~') {
      shown += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      shown += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
    }
  }
  throw std::runtime_error("cannot write read 2's record '" + shown +
                           (hit.name.size() > name.size() ? "..." : "") + "' as " + format + ": " +
                           reason);
}

// Both limits are included. The loop has no early exit: one bad byte sets `outside`, and later
// good bytes cannot clear it.
bool allWithin(std::string_view text, unsigned char low, unsigned char high) {
  unsigned char outside = 0;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    outside |= static_cast<unsigned char>(u < low || u > high);
  }
  return outside == 0;
}

}  // namespace

void checkAlignmentFields(const HitFields& hit, const char* format) {
  if (hit.name.size() > kMaxQueryName) {
    refuse(hit, format, "its name has " + std::to_string(hit.name.size()) + " bytes, more than the " +
                            std::to_string(kMaxQueryName) + " of a query name");
  }
  if (!allWithin(hit.name, '!', '~')) refuse(hit, format, "its name holds a byte outside '!'..'~'");
  // Keeps the record's 32-bit size in range: 2^30 bases take 536,870,912 bytes packed and
  // 1,073,741,824 of qualities, together 1,610,612,736, which is below 2^31.
  if (hit.sequence.size() > (size_t{1} << 30)) {
    refuse(hit, format, "its sequence of " + std::to_string(hit.sequence.size()) + " bases is too long");
  }
  // '!' is 33, the offset that the BAM record subtracts, so each quality that passes becomes 0 to
  // 93 and cannot wrap below zero.
  if (!allWithin(hit.quality, '!', '~')) refuse(hit, format, "its quality holds a byte outside '!'..'~'");
  struct Tag {
    const char* name;
    std::string_view text;
  };
  const Tag tags[] = {{"CR (barcode)", hit.barcode}, {"CY (barcode qualities)", hit.barcodeQuality},
                      {"UR (tag)", hit.tag}, {"UY (tag qualities)", hit.tagQuality}};
  for (const Tag& tag : tags) {
    // Unlike a name, a tag text may hold spaces. A tab would split the field in SAM, and a NUL
    // would end a Z tag early in BAM.
    if (!allWithin(tag.text, ' ', '~')) {
      refuse(hit, format, std::string("its ") + tag.name + " holds a byte outside ' '..'~'");
    }
  }
}

// Every line starts with "@CO" and a tab and ends with a line end, so the whole text can be added
// to a header in one call. The divisor is written into the xc and yc lines, since the positions
// cannot be scaled back without it.
std::string alignmentTagComments(int32_t coordDivisor) {
  const std::string divisor = std::to_string(coordDivisor);
  return "@CO\tCR:Z barcode segment of read 1, as read\n"
         "@CO\tCY:Z qualities of the barcode segment (when read 1 has qualities)\n"
         "@CO\tCB:Z barcode of the cell found, decoded from its code: CR for a clean hit, CR with "
         "the error corrected for a single-error hit; bases other than ACGT read as A; barcodes of "
         "1-16 bases only\n"
         "@CO\tUR:Z tag segment of read 1 (the UMI), as read\n"
         "@CO\tUY:Z qualities of the tag segment (when read 1 has qualities)\n"
         "@CO\txc:i chip position x of the cell, divided by the coordinate divisor " + divisor + "\n"
         "@CO\tyc:i chip position y of the cell, divided by the coordinate divisor " + divisor + "\n"
         "@CO\txm:i how the barcode was matched: 0 exactly (a clean hit), 1 corrected by a rule of "
         "the codes alone (first, unique, substitution), 2 corrected by the posterior rule\n"
         "@CO\txp:f posterior of the cell found (xm 2 only): its share of the weight of the cells one "
         "base away, from their exact reads in the run and the quality of the differing base\n";
}
