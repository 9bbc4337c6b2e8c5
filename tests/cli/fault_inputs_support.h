// The inputs of the program's fault tests: a few batches of read pairs with
// every outcome, as record texts that a case damages before writing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Several of the run's batches of 4096 pairs.
constexpr int kPairs = 10000;
constexpr int kSide = 32;  // the matrix is kSide x kSide x 1

struct Inputs {
  std::vector<std::string> read1, read2;  // one FASTQ record per entry
  std::vector<uint32_t> cells;            // the matrix, kSide * kSide codes
};

// kPairs pairs whose barcodes (bases 0-11 of read 1) hit a cell exactly
// (seven in ten), with one base changed A<->C or G<->T (one bit of the
// code), or miss; tags are bases 12-19; read 2 has 40 random bases. The same
// for every call.
const Inputs& baseInputs();

// The records one after the other.
std::string join(const std::vector<std::string>& records);

// Record `k` (1-based) with a quality one byte longer than its sequence.
void malform(std::vector<std::string>& records, int k);

// Record `k` of read 1 (its name kept) too short for the barcode and the tag
// segments: the library's search stage fails on the tag, the program on the
// barcode, before the search.
void shorten(std::vector<std::string>& records, int k);

// The byte offset in gzip data `gz` as far into it as pair `k` is into the pairs.
size_t gzipAt(const std::string& gz, int k);

}  // namespace testing_support
