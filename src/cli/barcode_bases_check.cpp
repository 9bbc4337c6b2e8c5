/*
 * Tallies odd barcodes over successive batches and gives one verdict, either when enough barcodes
 * were seen or at the last batch. The tallies live in the object, so look() has to be given the
 * batches of a run one after another; once the verdict is reached, later calls return empty at
 * once.
 */
#include "cli/barcode_bases_check.h"

#include <utility>

BarcodeBasesCheck::BarcodeBasesCheck(Segment barcode, std::vector<std::string> read1Paths)
    : barcode_(barcode), read1Paths_(std::move(read1Paths)) {}

std::string BarcodeBasesCheck::look(const PairBatch& batch) {
  if (done_) return std::string();
  for (size_t i = 0; i < batch.pairCount() && seen_ < kBarcodesLooked; ++i) {
    const std::string_view bases = extractSegment(batch.sequence1(batch.pair(i)), barcode_);
    bool odd = false, lower = false;
    for (const char c : bases) {
      if (c == 'A' || c == 'C' || c == 'G' || c == 'T') continue;
      odd = true;
      lower = lower || c == 'a' || c == 'c' || c == 'g' || c == 't';
    }
    ++seen_;
    // A barcode counts once however many of its bases are odd, so lowerCase_ <= odd_ <= seen_
    // holds.
    odd_ += odd;
    lowerCase_ += lower;
  }
  if (seen_ < kBarcodesLooked && !batch.last()) return std::string();
  done_ = true;
  // Half is not enough: 500 odd of 1000 stays silent, 501 warns.
  if (seen_ == 0 || 2 * odd_ <= seen_) return std::string();
  std::string files;
  for (const std::string& path : read1Paths_) files += (files.empty() ? "'" : ", '") + path + "'";
  return "read 1 (" + files + "): " + std::to_string(odd_) + " of the first " + std::to_string(seen_) +
         " barcodes (bases " + std::to_string(barcode_.start) + " to " +
         std::to_string(barcode_.start + barcode_.length - 1) + ") hold other bases than A, C, G and T" +
         (lowerCase_ != 0 ? " (" + std::to_string(lowerCase_) + " in lower case)" : std::string()) +
         ", which are read as A and seldom hit: check --barcode, or write the bases in upper case";
}
