// The SAM text line of a hit (see alignment_fields.h): the same record as
// BamRecordFormat's, as `samtools view` prints that one.
#pragma once

#include <string>
#include <utility>

#include "formats/alignment_fields.h"

class SamRecordFormat : public RecordFormat {
 public:
  // `readGroup`: the RG:Z of every record; empty, none.
  explicit SamRecordFormat(CellBarcodeLength cellBarcode, std::string readGroup = std::string())
      : cellBarcode_(cellBarcode), readGroup_(std::move(readGroup)) {}

  bool usesRead1Quality() const override { return true; }
  bool requiresRead2Quality() const override { return false; }
  size_t bound(const HitFields& hit) const override;
  char* write(char* out, const HitFields& hit) const override;

 private:
  CellBarcodeLength cellBarcode_;
  std::string readGroup_;
};
