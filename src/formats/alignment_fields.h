// What the unaligned BAM and SAM records of a hit hold (visitAlignmentRecord,
// the one list of their fields), and the checks that a hit fits them; shared
// by both layouts, so that SAM text is what `samtools view` prints for the
// BAM record.
//
// One unmapped record (flag 4, no reference, position or CIGAR) per hit:
// QNAME read 2's name ("*" when it is empty), SEQ and QUAL read 2's (QUAL
// "*" for a FASTA read 2), and the tags, in this order:
//   CR:Z  the barcode segment of read 1 as read      CY:Z  its qualities
//   CB:Z  the barcode of the cell found (see cell_barcode.h)
//   UR:Z  the tag segment of read 1 (the UMI)       UY:Z  its qualities
//   xc:i, yc:i  the chip position, after the coordinate divisor
//   xm:i  the barcode errors corrected: 0 for a clean hit, 1 for a single-error hit
//   RG:Z  the run's read group (see read_group.h)
// CY and UY only when read 1 has qualities; CB only for barcodes of 1 to 16
// bases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "demux/record_format.h"

// The longest QNAME of a BAM record.
constexpr size_t kMaxQueryName = 254;

// How many bases of CB a record gets: `fixedLength` when 1-16 (the barcode
// option's length), the segment's own length when `fixedLength` is negative
// (a segment to the end of read 1) and that is 1-16, else 0 (no CB).
struct CellBarcodeLength {
  int32_t fixedLength = 0;
  size_t of(const HitFields& hit) const {
    const size_t length = fixedLength >= 0 ? static_cast<size_t>(fixedLength) : hit.barcode.size();
    return length <= 16 ? length : 0;
  }
};

// QNAME of the hit: read 2's name, or "*" for an empty one.
inline std::string_view queryName(const HitFields& hit) {
  return hit.name.empty() ? std::string_view("*") : hit.name;
}

// The record of a hit, field by field in the order both layouts keep them:
// calls fields.columns(hit) for QNAME to QUAL, then for each tag present
// fields.text(name, text), fields.cellBarcode(name, code, bases),
// fields.integer(name, value) or fields.real(name, value). A layout's writer
// and its measure (for bound()) both go through it.
template <class Fields>
void visitAlignmentRecord(Fields& fields, const HitFields& hit, CellBarcodeLength cellBarcode,
                          std::string_view readGroup) {
  fields.columns(hit);
  fields.text("CR", hit.barcode);
  if (!hit.barcodeQuality.empty()) fields.text("CY", hit.barcodeQuality);
  const size_t cellLength = cellBarcode.of(hit);
  if (cellLength != 0) fields.cellBarcode("CB", hit.matchedCode, cellLength);
  fields.text("UR", hit.tag);
  if (!hit.tagQuality.empty()) fields.text("UY", hit.tagQuality);
  fields.integer("xc", hit.x);
  fields.integer("yc", hit.y);
  fields.integer("xm", hit.errors);
  if (hit.errors == 2) fields.real("xp", static_cast<float>(hit.posterior));
  if (!readGroup.empty()) fields.text("RG", readGroup);
}

// What the BAM and SAM record formats share: the record's content above,
// read 1's qualities kept (for CY and UY), read 2's optional.
class AlignmentRecordFormat : public RecordFormat {
 public:
  // `readGroup`: the RG:Z of every record; empty, none.
  explicit AlignmentRecordFormat(CellBarcodeLength cellBarcode, std::string readGroup = std::string())
      : cellBarcode_(cellBarcode), readGroup_(std::move(readGroup)) {}

  bool usesRead1Quality() const override { return true; }
  bool requiresRead2Quality() const override { return false; }

 protected:
  template <class Fields>
  void visit(Fields& fields, const HitFields& hit) const {
    visitAlignmentRecord(fields, hit, cellBarcode_, readGroup_);
  }

 private:
  CellBarcodeLength cellBarcode_;
  std::string readGroup_;
};

// Throws std::runtime_error "cannot write read 2's record '<name>' as
// <format>: <reason>" when the hit does not fit a record: a name over 254
// bytes or with a byte outside '!'..'~' (a NUL, a control byte), a quality
// byte outside '!'..'~', a tag byte outside ' '..'~' (SAM's text of a Z
// tag), or a sequence over 2^30 bases.
void checkAlignmentFields(const HitFields& hit, const char* format);

// The header's @CO lines, one per tag, saying what it holds.
std::string alignmentTagComments(int32_t coordDivisor);
