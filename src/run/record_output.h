// The records of `tessel demux`: where they go (a file, one per tile, or
// standard output), in which format (a row of formats/output_format.h's
// table) and how they are compressed for the run's thread count.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/demux_options.h"
#include "cli/interrupt_guard.h"
#include "cli/output_set.h"
#include "demux/file_clash.h"
#include "demux/record_format.h"
#include "demux/record_sink.h"
#include "engine/tile_split.h"
#include "stats/stats_record.h"

class RecordOutput {
 public:
  explicit RecordOutput(const DemuxOptions& options);
  // The output files: --out, or one per tile.
  std::vector<NamedFile> files() const;
  // The records' layout (null: the run's tagged FASTQ record).
  const RecordFormat* format() const { return format_.get(); }
  // Whether the threaded driver writes them (more than one thread, or tiles).
  bool threaded() const { return options_.threads > 1 || options_.tiles > 0; }
  // The compression level of the workers' blocks (-1: not compressed).
  int blockLevel() const;
  // The run's sink, each file watched by `guard` and completed into `outputs`.
  std::unique_ptr<RecordSink> open(InterruptGuard& guard, OutputSet& outputs) const;
  // format.
  void stats(StatsRecord& record) const;

 private:
  std::unique_ptr<RecordSink> openOne(const std::string& path, InterruptGuard& guard, OutputSet& outputs) const;

  const DemuxOptions& options_;
  std::unique_ptr<RecordFormat> format_;
  std::string header_;  // the bytes before the first record (BAM, SAM)
};
