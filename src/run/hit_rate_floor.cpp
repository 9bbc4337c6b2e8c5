/*
 * Turns a run's pair counts into a low hit rate message, or an empty string when there is nothing
 * to report.
 */
#include "run/hit_rate_floor.h"

#include <cstdio>

namespace {

std::string percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * fraction);
  return text;
}

}  // namespace

std::string lowHitRateMessage(const PairCounts& counts, double floor) {
  if (counts.totalReads <= 0) return std::string();
  const int64_t hits = counts.totalReads - counts.misses;
  const double rate = static_cast<double>(hits) / static_cast<double>(counts.totalReads);
  // The hits test matters at a floor of 0, which a rate of 0 would reach. With 1000 pairs and 800
  // misses the rate is 0.2, so a floor of 0.25 is reported as 25.0 %.
  if (hits > 0 && rate >= floor) return std::string();
  const std::string found = "hit rate " + percent(rate) + " (" + std::to_string(hits) + " of " +
                            std::to_string(counts.totalReads) + " pairs found a cell)";
  const std::string below = hits == 0 ? "no barcode was found on the chip" : "below the floor of " + percent(floor);
  return found + ", " + below +
         ": check the barcode segment (--barcode, barcode in R: its start and length in read 1), that the "
         "barcode-position matrix is this chip's, and that read 1 and read 2 are not swapped";
}
