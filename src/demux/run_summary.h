// What a completed run reports to its caller, besides its console lines.
#pragma once

#include <cstdint>
#include <vector>

#include "demux/pair_batch.h"
#include "demux/skipped_bytes.h"

struct RunSummary {
  PairCounts counts;
  double indexSeconds = 0;  // the index phase: reading the matrix, building the index
  double loopSeconds = 0;   // the pair loop, up to the report
  uint64_t inputBytes = 0;  // bytes of the input files consumed (compressed, for gzip)
  uint64_t outputBytes = 0; // bytes of the output file
  // The extents of the matrix's packed positions (x: its first dimension;
  // y: the product of the other two).
  uint32_t xExtent = 0;
  uint32_t yExtent = 0;
  // The input files that held bytes outside their records.
  std::vector<SkippedBytes> skipped;
  // A rule weighing candidates by the run's exact reads (usesCellCounts):
  // the pairs and exact reads its counts were made from, and the seconds
  // taken to count or map them.
  uint64_t countedPairs = 0;
  uint64_t countedExactReads = 0;
  // The molecules of the counts the rule weighed by; -1 when it weighed by
  // none (no tag segment, molecules off, or counts without them).
  int64_t countedMolecules = -1;
  double countSeconds = 0;
};
