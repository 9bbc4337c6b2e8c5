// Synthetic paired reads for the benchmarks and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synthetic {

// How the read-1 barcodes relate to the matrix.
enum class BarcodeMix {
  Typical,  // 70 % exact, 10 % one bit inverted, 5 % one base substituted, 15 % random
  AllMiss,  // no barcode found, exactly or with any single bit inverted
};

struct ReadParams {
  uint64_t pairs = 2000000;
  uint64_t seed = 1;
  BarcodeMix mix = BarcodeMix::Typical;
  // Where the barcode starts in read 1: random bases before it, the tag and
  // more random bases after it (read 1 then has max(50, start + 26) bases).
  uint32_t barcodeStart = 0;
};

// Counts of the barcode kinds written, for the generator's log.
struct ReadCounts {
  uint64_t exact = 0, oneBit = 0, substituted = 0, random = 0;
};

// Writes read 1 (50 bases: a 16-base barcode at 0 (or barcodeStart), a 10-base tag after it,
// random bases after) and read 2 (100 random bases) as gzip FASTQ at zlib's
// default level. Barcodes are drawn from `matrixCodes` (the non-zero cells of
// a matrix). Throws std::runtime_error on failure.
ReadCounts writeReads(const ReadParams& params, const std::vector<uint32_t>& matrixCodes,
                      const std::string& read1Path, const std::string& read2Path);

// The non-zero cells of dataset "bpMatrix_1" of the HDF5 file at `path`.
std::vector<uint32_t> readMatrixCodes(const std::string& path);

// Writes the first whole records of the gzip FASTQ `source`, at least
// `minBytes` of them (or all), decompressed into the plain file `target`.
void writePlainPrefix(const std::string& source, const std::string& target, uint64_t minBytes);

}  // namespace synthetic
