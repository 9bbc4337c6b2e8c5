// The four outcome counters of a run and the report printed from them.
#pragma once

#include <cstdint>
#include <ostream>

#include "demux/console.h"

// Prints the five report lines of a run on `out`: the pairs processed, the
// clean hits, the single-error hits, the misses and the total hits, in this
// order, each as "<label> <value>" followed by a line end and a flush. Shared
// by ReadStats and by runs whose counts are 64-bit.
void printReport(std::ostream& out, int64_t totalReads, int64_t cleanHits,
                 int64_t singleErrorHits, int64_t misses, int64_t totalHits);

class ReadStats {
 public:
  int32_t totalReads = 0;       // read pairs processed
  int32_t cleanHits = 0;        // barcode found unchanged
  int32_t misses = 0;           // barcode found neither unchanged nor with one bit inverted
  int32_t singleErrorHits = 0;  // barcode found only with one bit inverted

  ReadStats() = default;

  // Prints the five report lines on `out`.
  void reportStats(std::ostream& out = consoleStream()) const;
  // The same report, for callers on the R side.
  void reportStatsR(std::ostream& out = consoleStream()) const;
  // 1 - misses / totalReads; 0 when no read pair was processed.
  double getHitAcc() const;
};
