// How the worker stage lays out the record of a hit in the batch's record
// bytes, for outputs other than the tagged FASTQ record (which the worker
// writes itself when a run has no RecordFormat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What a record can carry of one hit.
struct HitFields {
  std::string_view barcode;         // the barcode segment of read 1, as read
  std::string_view barcodeQuality;  // its qualities; empty when read 1 has none
  std::string_view tag;             // the tag segment of read 1
  std::string_view tagQuality;      // its qualities; empty when read 1 has none
  std::string_view name;            // read 2's name
  std::string_view sequence;        // read 2's sequence
  std::string_view quality;         // read 2's qualities; empty when it has none
  bool read2HasQuality;             // false for a FASTA read 2
  uint32_t x, y;                    // the chip position after the coordinate divisor
  uint32_t matchedCode;             // the code the search found in the index
  // How the barcode was matched: 0 clean, 1 corrected by a rule of the
  // codes alone, 2 corrected by the posterior rule.
  uint32_t errors;
  double posterior = 0;             // for errors == 2: the cell's posterior
};

class RecordFormat {
 public:
  virtual ~RecordFormat() = default;

  // Whether the batches keep read 1's qualities (for barcodeQuality and
  // tagQuality); without, those are always empty.
  virtual bool usesRead1Quality() const = 0;

  // Whether a hit whose read 2 has no quality line is an error (the tagged
  // FASTQ record needs one) or is written without qualities.
  virtual bool requiresRead2Quality() const = 0;

  // The most bytes write() puts down for `hit`.
  virtual size_t bound(const HitFields& hit) const = 0;

  // Writes the record of `hit` at `out` (room for bound(hit) bytes) and
  // returns the end of what it wrote. Throws std::runtime_error for a hit the
  // format cannot carry, saying which record and why.
  virtual char* write(char* out, const HitFields& hit) const = 0;
};
