/*
 * Turns one hit into an unaligned BAM record by passing it through the inherited visit() with two
 * visitors: BamBound adds up the most bytes the fields can need, and BamFields writes them.
 * BamFields holds the write position, which each member moves past what it wrote, so the order of
 * the calls is the order of the bytes. Nothing here checks the room left at `out`: a field changed
 * in one visitor needs the same change in the other, or bound() no longer covers write().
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

// Low byte first, as BAM wants on any host: 4680 (0x1248) goes out as 48 12.
char* put16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
  return out + 2;
}

char* put32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out + 4;
}

char* putBytes(char* out, std::string_view text) {
  // memcpy needs valid pointers even for zero bytes, and an empty view may hold null.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* putTagName(char* out, const char* name, char type) {
  out[0] = name[0];
  out[1] = name[1];
  out[2] = type;
  return out + 3;
}

// The record's fields in BAM's encoding, from `out` on.
struct BamFields {
  char* out;

  void columns(const HitFields& hit) {
    const std::string_view name = queryName(hit);
    const uint32_t length = static_cast<uint32_t>(hit.sequence.size());
    out = put32(out, 0xFFFFFFFFu);                       // refID -1
    out = put32(out, 0xFFFFFFFFu);                       // pos -1
    // The length counts the NUL and has one byte, so 254 is the longest name it can state.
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
    // Two bases share a byte, the first in the high half: ACG (1, 2, 4) becomes 12 40 in hex, the
    // odd last base leaving the low half 0.
    for (; i + 1 < length; i += 2) {
      out = put8(out, static_cast<uint8_t>(seq_nt16_table[bases[i]] << 4 | seq_nt16_table[bases[i + 1]]));
    }
    if (i < length) out = put8(out, static_cast<uint8_t>(seq_nt16_table[bases[i]] << 4));
    // Text qualities are Phred + 33 and BAM's are plain, so 'I' (73) becomes 40. Without one
    // quality per base, each quality byte is 0xFF, BAM's mark for none.
    if (hit.read2HasQuality && hit.quality.size() == length) {
      for (size_t k = 0; k < length; ++k) out[k] = static_cast<char>(hit.quality[k] - 33);
    } else {
      std::memset(out, 0xFF, length);
    }
    out += length;
  }

  void text(const char* name, std::string_view text) {
    out = putTagName(out, name, 'Z');
    out = putBytes(out, text);
    out = put8(out, 0);
  }

  void cellBarcode(const char* name, uint32_t code, size_t bases) {
    out = putTagName(out, name, 'Z');
    out = putCellBarcode(out, code, bases);
    out = put8(out, 0);
  }

  // An unsigned value in the smallest of C, S and I.
  void integer(const char* name, uint32_t value) {
    if (value <= 0xFFu) {
      out = put8(putTagName(out, name, 'C'), static_cast<uint8_t>(value));
    } else if (value <= 0xFFFFu) {
      out = put16(putTagName(out, name, 'S'), static_cast<uint16_t>(value));
    } else {
      out = put32(putTagName(out, name, 'I'), value);
    }
  }

  void real(const char* name, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    out = put32(putTagName(out, name, 'f'), bits);
  }
};

// The most bytes BamFields puts down for the same fields.
struct BamBound {
  size_t bytes = 4;  // block_size

  void columns(const HitFields& hit) {
    const size_t name = hit.name.size() + 2;  // "*" for an empty name, and the NUL
    // 32 is the size of the fixed fields after block_size; five bases add 3 packed bytes and 5
    // qualities.
    bytes += 32 + name + (hit.sequence.size() + 1) / 2 + hit.sequence.size();
  }
  void text(const char*, std::string_view text) { bytes += 3 + text.size() + 1; }
  void cellBarcode(const char*, uint32_t, size_t bases) { bytes += 3 + bases + 1; }
  void integer(const char*, uint32_t) { bytes += 3 + 4; }
  void real(const char*, float) { bytes += 3 + 4; }
};

}  // namespace

size_t BamRecordFormat::bound(const HitFields& hit) const {
  BamBound measure;
  visit(measure, hit);
  return measure.bytes;
}

char* BamRecordFormat::write(char* out, const HitFields& hit) const {
  checkAlignmentFields(hit, "BAM");
  char* const start = out;
  BamFields fields{out + 4};  // block_size, below
  visit(fields, hit);
  // block_size leaves out its own 4 bytes and is known only now, so it goes into the gap kept at
  // the start.
  put32(start, static_cast<uint32_t>(fields.out - start - 4));
  return fields.out;
}
