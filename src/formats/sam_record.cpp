#include "formats/sam_record.h"

#include <htslib/hts.h>

#include <cstdio>

#include "demux/record_text.h"
#include "formats/cell_barcode.h"

namespace {

// The tag's "\t<name>:<type>:".
char* putTagName(char* out, const char* name, char type) {
  out[0] = '\t';
  out[1] = name[0];
  out[2] = name[1];
  out[3] = ':';
  out[4] = type;
  out[5] = ':';
  return out + 6;
}

// The record's fields as SAM text, from `out` on.
struct SamFields {
  char* out;

  void columns(const HitFields& hit) {
    out = putText(out, queryName(hit));
    out = putText(out, "\t4\t*\t0\t0\t*\t*\t0\t0\t");
    if (hit.sequence.empty()) {
      out = putText(out, "*\t*");
      return;
    }
    // The bases as BAM keeps them.
    for (const char c : hit.sequence) *out++ = seq_nt16_str[seq_nt16_table[static_cast<unsigned char>(c)]];
    *out++ = '\t';
    out = hit.read2HasQuality && hit.quality.size() == hit.sequence.size() ? putText(out, hit.quality)
                                                                           : putText(out, "*");
  }
  void text(const char* name, std::string_view text) { out = putText(putTagName(out, name, 'Z'), text); }
  void cellBarcode(const char* name, uint32_t code, size_t bases) {
    out = putCellBarcode(putTagName(out, name, 'Z'), code, bases);
  }
  void integer(const char* name, uint32_t value) { out = putDecimal(putTagName(out, name, 'i'), value); }
  // As samtools prints a BAM float: %g of the stored single precision.
  void real(const char* name, float value) {
    out = putTagName(out, name, 'f');
    out += std::snprintf(out, kRealBytes, "%g", static_cast<double>(value));
  }

  static constexpr size_t kRealBytes = 18;
};

// The most bytes SamFields puts down for the same fields, the newline
// included.
struct SamBound {
  size_t bytes = 1;

  void columns(const HitFields& hit) {
    // The name or "*", the fixed columns, the bases and qualities or "*\t*".
    bytes += hit.name.size() + 1 + 20 + 2 * hit.sequence.size() + 4;
  }
  void text(const char*, std::string_view text) { bytes += 6 + text.size(); }
  void cellBarcode(const char*, uint32_t, size_t bases) { bytes += 6 + bases; }
  void integer(const char*, uint32_t) { bytes += 6 + 10; }
  void real(const char*, float) { bytes += 6 + SamFields::kRealBytes; }
};

}  // namespace

size_t SamRecordFormat::bound(const HitFields& hit) const {
  SamBound measure;
  visit(measure, hit);
  return measure.bytes;
}

char* SamRecordFormat::write(char* out, const HitFields& hit) const {
  checkAlignmentFields(hit, "SAM");
  SamFields fields{out};
  visit(fields, hit);
  *fields.out++ = '\n';
  return fields.out;
}
