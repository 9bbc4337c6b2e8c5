// The unaligned BAM record of a hit (see alignment_fields.h), encoded in
// BAM's binary layout straight into the batch's record bytes: block_size,
// the fixed fields, QNAME, the 4-bit bases, the qualities and the tags.
// Bases go through BAM's 16-letter code (=ACMGRSVTWYHKDBN): lower case
// reads as upper case, any other byte as N. Integer tags take the smallest
// type that holds them, as htslib's SAM parser chooses.
#pragma once

#include "formats/alignment_fields.h"

class BamRecordFormat final : public AlignmentRecordFormat {
 public:
  using AlignmentRecordFormat::AlignmentRecordFormat;

  size_t bound(const HitFields& hit) const override;
  char* write(char* out, const HitFields& hit) const override;
};
