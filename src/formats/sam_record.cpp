/*
 * Writes a hit as one unmapped SAM line straight into the caller's buffer. The caller sizes that
 * buffer with bound() and then calls write(), which does no room checks of its own. A field added
 * to write() therefore needs its bytes added to bound() as well.
 */
#include "formats/sam_record.h"

#include <htslib/hts.h>

#include <cstdio>

#include "demux/record_text.h"
#include "formats/cell_barcode.h"

size_t SamRecordFormat::bound(const HitFields& hit) const {
  // The doubled sequence length covers bases and qualities.
  const size_t columns = hit.name.size() + 1 + 20 + 2 * hit.sequence.size() + 4;
  // Five text tags have prefixes of six bytes, as in "\tCR:Z:"; each number gets 16, enough for a
  // prefix and ten digits.
  const size_t tags = 5 * 6 + 2 * hit.barcode.size() + kMaxDecodedBases + 2 * hit.tag.size() + 4 * 16 + 24 +
                      6 + readGroup_.size();
  return columns + tags;
}

char* SamRecordFormat::write(char* out, const HitFields& hit) const {
  checkAlignmentFields(hit, "SAM");
  out = putText(out, queryName(hit));
  // Flag 4 marks the read unmapped, so reference, position and mate columns hold their empty
  // values.
  out = putText(out, "\t4\t*\t0\t0\t*\t*\t0\t0\t");
  if (hit.sequence.empty()) {
    out = putText(out, "*\t*");
  } else {
    // The bases as BAM keeps them.
    for (const char c : hit.sequence) *out++ = seq_nt16_str[seq_nt16_table[static_cast<unsigned char>(c)]];
    *out++ = '\t';
    out = hit.read2HasQuality && hit.quality.size() == hit.sequence.size() ? putText(out, hit.quality)
                                                                           : putText(out, "*");
  }
  out = putText(out, "\tCR:Z:");
  out = putText(out, hit.barcode);
  if (!hit.barcodeQuality.empty()) out = putText(putText(out, "\tCY:Z:"), hit.barcodeQuality);
  const size_t cellLength = cellBarcode_.of(hit);
  // CB is decoded from the matched code, whereas CR above keeps the barcode as read.
  if (cellLength != 0) out = putCellBarcode(putText(out, "\tCB:Z:"), hit.matchedCode, cellLength);
  out = putText(putText(out, "\tUR:Z:"), hit.tag);
  if (!hit.tagQuality.empty()) out = putText(putText(out, "\tUY:Z:"), hit.tagQuality);
  out = putDecimal(putText(out, "\txc:i:"), hit.x);
  out = putDecimal(putText(out, "\tyc:i:"), hit.y);
  out = putDecimal(putText(out, "\txm:i:"), hit.errors);
  if (hit.errors == 2) {
    // As samtools prints a BAM float: %g of the stored single precision.
    out += std::snprintf(out, 24, "\txp:f:%g", static_cast<double>(static_cast<float>(hit.posterior)));
  }
  if (!readGroup_.empty()) out = putText(putText(out, "\tRG:Z:"), readGroup_);
  *out++ = '\n';
  return out;
}
