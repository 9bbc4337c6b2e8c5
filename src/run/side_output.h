// A side output of `tessel demux`: a file (or files) the run writes beside
// its records (the stats, the chip counts, the list of cells hit, one per
// tile). Each says the files it writes, what it needs of the run, and its
// steps: opened before any work (so a path that cannot be written fails
// first), shown every batch written, finished (its files completed) after the
// run; and the keys it gives the run's stats. A run's files are published
// together by its OutputSet, or none.
#pragma once

#include <vector>

#include "cli/output_set.h"
#include "demux/file_clash.h"
#include "demux/pair_batch.h"
#include "demux/run_settings.h"
#include "demux/run_summary.h"
#include "stats/stats_record.h"

class ChipSource;

class SideOutput {
 public:
  virtual ~SideOutput() = default;

  // The files it writes, named for messages ("stats file").
  virtual std::vector<NamedFile> files() const = 0;
  // Asks of the run what it needs (the positions or codes of the hits).
  virtual void needs(RunSettings&) const {}
  // Opens its files in `outputs`; `chip` gives the chip's shape.
  virtual void open(OutputSet& outputs, const ChipSource& chip) = 0;
  // Called after each batch's records were written.
  virtual void afterBatch(const PairBatch&) {}
  // Sets its keys of the run's stats.
  virtual void stats(StatsRecord&) const {}
  // Completes its files, the run's stats in `stats` (every key set).
  virtual void finish(const RunSummary& summary, const StatsRecord& stats) = 0;
};
