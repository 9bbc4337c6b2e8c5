#include "formats/sam_record.h"

#include <htslib/hts.h>

#include <cstring>

#include "formats/cell_barcode.h"

namespace {

char* put(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* putDecimal(char* out, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

size_t SamRecordFormat::bound(const HitFields& hit) const {
  const size_t columns = hit.name.size() + 1 + 20 + 2 * hit.sequence.size() + 4;
  const size_t tags = 5 * 6 + 2 * hit.barcode.size() + kMaxDecodedBases + 2 * hit.tag.size() + 3 * 16;
  return columns + tags;
}

char* SamRecordFormat::write(char* out, const HitFields& hit) const {
  checkAlignmentFields(hit, "SAM");
  out = put(out, queryName(hit));
  out = put(out, "\t4\t*\t0\t0\t*\t*\t0\t0\t");
  if (hit.sequence.empty()) {
    out = put(out, "*\t*");
  } else {
    // The bases as BAM keeps them.
    for (const char c : hit.sequence) *out++ = seq_nt16_str[seq_nt16_table[static_cast<unsigned char>(c)]];
    *out++ = '\t';
    out = hit.read2HasQuality && hit.quality.size() == hit.sequence.size() ? put(out, hit.quality)
                                                                           : put(out, "*");
  }
  out = put(out, "\tCR:Z:");
  out = put(out, hit.barcode);
  if (!hit.barcodeQuality.empty()) out = put(put(out, "\tCY:Z:"), hit.barcodeQuality);
  const size_t cellLength = cellBarcode_.of(hit);
  if (cellLength != 0) out = putCellBarcode(put(out, "\tCB:Z:"), hit.matchedCode, cellLength);
  out = put(put(out, "\tUR:Z:"), hit.tag);
  if (!hit.tagQuality.empty()) out = put(put(out, "\tUY:Z:"), hit.tagQuality);
  out = putDecimal(put(out, "\txc:i:"), hit.x);
  out = putDecimal(put(out, "\tyc:i:"), hit.y);
  out = putDecimal(put(out, "\txm:i:"), hit.errors);
  *out++ = '\n';
  return out;
}
