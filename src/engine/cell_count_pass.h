// The counting pass of the posterior correction rule: the exact reads of
// every chip cell over a run's read 1, before its pairs are searched.
//
// It reads read 1 alone (its lanes in order, as the run does, the first
// `maxReads` records), cuts each record's barcode segment as the worker stage
// does and looks its code up exactly: a code that is one cell's adds one to
// that cell. A record whose barcode starts beyond it is passed over here and
// refused by the run itself. A damaged read 1 fails this pass, so under the
// posterior rule it is reported before any pair is read. The counts do not depend on the thread count.
// The calling thread reads and cuts the codes, the other threads look them up
// (the index and the counts are random accesses, the cost of the pass). A
// pass over several lanes without maxReads parses lanes at once, a reader
// thread for every four threads (at most one a lane), so its bound is no
// longer one thread's parsing; the counts are sums, so the order of the
// lanes does not matter, and a damaged lane is reported as the lanes in
// order would report it (the first one that failed).
// With a tag segment and `molecules` asked for, each exact read's (cell, UMI)
// key is gathered too (see demux/molecule_set.h); the set does not depend on
// the thread count either.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/cell_counts.h"
#include "demux/position_index.h"
#include "demux/segment.h"

struct CellCountPass {
  std::vector<std::string> read1Paths;
  Segment barcode;
  Segment tag;  // the UMI; of length 0, no molecules are gathered
  int64_t maxReads = INT64_MAX;
  int threads = 1;
  // Keys a counting thread gathers before it sorts them and carries them on.
  size_t moleculeBufferKeys = size_t{1} << 20;
  // When set, the pass stops soon after and throws RunInterrupted.
  const std::atomic<bool>* cancel = nullptr;
};

// Counts into `counts` (sized for the chip of `index`). Throws as the run's
// reader for a read-1 file that cannot be opened or read (naming the file
// and the record), std::system_error when a thread cannot be started.
// When `molecules` is given and the tag has a length, it receives the sorted
// keys of the exact reads' molecules.
void countExactReads(const PositionIndex& index, const CellCountPass& pass, CellCounts& counts,
                     std::vector<uint64_t>* molecules = nullptr);
