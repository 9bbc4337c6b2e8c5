// The SAM text line of a hit (see alignment_fields.h): the same record as
// BamRecordFormat's, as `samtools view` prints that one.
#pragma once

#include "formats/alignment_fields.h"

class SamRecordFormat final : public AlignmentRecordFormat {
 public:
  using AlignmentRecordFormat::AlignmentRecordFormat;

  size_t bound(const HitFields& hit) const override;
  char* write(char* out, const HitFields& hit) const override;
};
