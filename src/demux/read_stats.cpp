/*
 * Prints a run's counters as text and derives the hit rate from them. The ReadStats reports pass
 * their 32-bit counters to printReport(), which takes 64-bit values.
 */
#include "demux/read_stats.h"

namespace {
// Adds as unsigned because signed overflow is undefined; the total wraps instead, so 2147483647 +
// 1 gives -2147483648.
int32_t wrappingSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

void printReport(std::ostream& out, int64_t totalReads, int64_t cleanHits,
                 int64_t singleErrorHits, int64_t misses, int64_t totalHits) {
  out << "Total number of reads: " << totalReads << std::endl;
  out << "Clean hits: " << cleanHits << std::endl;
  out << "Single Error hits: " << singleErrorHits << std::endl;
  out << "Misses: " << misses << std::endl;
  out << "Total hits: " << totalHits << std::endl;
}

void ReadStats::reportStats(std::ostream& out) const {
  printReport(out, totalReads, cleanHits, singleErrorHits, misses,
              wrappingSum(cleanHits, singleErrorHits));
}

void ReadStats::reportStatsR(std::ostream& out) const { reportStats(out); }

double ReadStats::getHitAcc() const {
  // Avoids 0/0, which would give NaN.
  if (totalReads == 0) return 0.0;
  return 1.0 - static_cast<double>(misses) / static_cast<double>(totalReads);
}
