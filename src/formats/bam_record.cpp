/*
 * Encodes a hit as one binary BAM record, in two steps that must agree: bound() gives the most
 * bytes the record can take, and write() fills a buffer of at least that size and returns the end
 * of what it wrote. The put helpers each store one item and return the position after it, so the
 * order of the calls is the layout of the record. A field added to write() needs its room in
 * bound() too.
 */
#include "formats/bam_record.h"

#include <htslib/hts.h>

#include <cstring>

#include "formats/cell_barcode.h"

namespace {

// The bin of an unmapped record without position (hts_reg2bin(-1, 0)).
constexpr uint16_t kUnmappedBin = 4680;
constexpr uint16_t kFlagUnmapped = 4;

char* put8(char* out, uint8_t v) {
  *out = static_cast<char>(v);
  return out + 1;
}

char* put16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
  return out + 2;
}

// Shifts rather than copies, so the bytes are little-endian, as BAM asks, on any host.
char* put32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out + 4;
}

char* putBytes(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* putTagName(char* out, const char* name, char type) {
  out[0] = name[0];
  out[1] = name[1];
  out[2] = type;
  return out + 3;
}

char* putStringTag(char* out, const char* name, std::string_view text) {
  out = putTagName(out, name, 'Z');
  out = putBytes(out, text);
  // The NUL is the only end mark of a Z value, which has no length field.
  return put8(out, 0);
}

// An unsigned value in the smallest of C, S and I.
char* putIntegerTag(char* out, const char* name, uint32_t value) {
  if (value <= 0xFFu) return put8(putTagName(out, name, 'C'), static_cast<uint8_t>(value));
  if (value <= 0xFFFFu) return put16(putTagName(out, name, 'S'), static_cast<uint16_t>(value));
  return put32(putTagName(out, name, 'I'), value);
}

}  // namespace

size_t BamRecordFormat::bound(const HitFields& hit) const {
  const size_t fixed = 4 + 32;
  const size_t name = hit.name.size() + 2;  // "*" for an empty name, and the NUL
  const size_t bases = (hit.sequence.size() + 1) / 2 + hit.sequence.size();
  // Five Z tags cost 4 bytes each beside their text (name, type, NUL); xc, yc, xm and xp cost at
  // most 7 each; RG costs 4 and its text. Tags that write() leaves out are counted all the same.
  const size_t tags = 5 * 4 + 2 * hit.barcode.size() + kMaxDecodedBases + 2 * hit.tag.size() +
                      4 * (3 + 4) + 4 + readGroup_.size();
  return fixed + name + bases + tags;
}

char* BamRecordFormat::write(char* out, const HitFields& hit) const {
  // Comes before any byte is stored, and the narrowing below relies on it: a name of at most 254
  // bytes plus its NUL fits the one-byte length.
  checkAlignmentFields(hit, "BAM");
  const std::string_view name = queryName(hit);
  const uint32_t length = static_cast<uint32_t>(hit.sequence.size());
  char* const start = out;
  out += 4;                                            // block_size, below
  out = put32(out, 0xFFFFFFFFu);                       // refID -1
  out = put32(out, 0xFFFFFFFFu);                       // pos -1
  out = put8(out, static_cast<uint8_t>(name.size() + 1));
  out = put8(out, 0);                                  // MAPQ
  out = put16(out, kUnmappedBin);
  out = put16(out, 0);                                 // no CIGAR
  out = put16(out, kFlagUnmapped);
  out = put32(out, length);
  out = put32(out, 0xFFFFFFFFu);                       // next refID -1
  out = put32(out, 0xFFFFFFFFu);                       // next pos -1
  out = put32(out, 0);                                 // TLEN
  out = putBytes(out, name);
  out = put8(out, 0);

  const unsigned char* bases = reinterpret_cast<const unsigned char*>(hit.sequence.data());
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    // The first base of a pair goes into the high four bits: with A, C and G as 1, 2 and 4, "ACG"
    // becomes 0x12 and, from the odd base below, 0x40.
    out = put8(out, static_cast<uint8_t>(seq_nt16_table[bases[i]] << 4 | seq_nt16_table[bases[i + 1]]));
  }
  if (i < length) out = put8(out, static_cast<uint8_t>(seq_nt16_table[bases[i]] << 4));
  if (hit.read2HasQuality && hit.quality.size() == length) {
    // BAM stores the bare score, so 'I' (73) becomes 40. Without one quality per base, the field
    // is filled with 0xFF, BAM's mark for absent qualities.
    for (size_t k = 0; k < length; ++k) out[k] = static_cast<char>(hit.quality[k] - 33);
  } else {
    std::memset(out, 0xFF, length);
  }
  out += length;

  out = putStringTag(out, "CR", hit.barcode);
  if (!hit.barcodeQuality.empty()) out = putStringTag(out, "CY", hit.barcodeQuality);
  const size_t cellLength = cellBarcode_.of(hit);
  if (cellLength != 0) {
    out = putTagName(out, "CB", 'Z');
    out = putCellBarcode(out, hit.matchedCode, cellLength);
    out = put8(out, 0);
  }
  out = putStringTag(out, "UR", hit.tag);
  if (!hit.tagQuality.empty()) out = putStringTag(out, "UY", hit.tagQuality);
  out = putIntegerTag(out, "xc", hit.x);
  out = putIntegerTag(out, "yc", hit.y);
  out = putIntegerTag(out, "xm", hit.errors);
  if (hit.errors == 2) {
    const float posterior = static_cast<float>(hit.posterior);
    uint32_t bits;
    // Takes the float's bits as an integer, so that put32 can store them in BAM's byte order.
    std::memcpy(&bits, &posterior, 4);
    out = put32(putTagName(out, "xp", 'f'), bits);
  }
  if (!readGroup_.empty()) out = putStringTag(out, "RG", readGroup_);
  // The size is known only now, and it leaves out its own 4 bytes.
  put32(start, static_cast<uint32_t>(out - start - 4));
  return out;
}
