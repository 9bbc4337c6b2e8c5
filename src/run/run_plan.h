// The plan of one `tessel demux` run from its options: the run's settings,
// its record output and its side outputs, every file it reads and writes.
#pragma once

#include <memory>
#include <vector>

#include "cli/demux_options.h"
#include "demux/file_clash.h"
#include "demux/run_settings.h"
#include "engine/tile_split.h"
#include "run/record_output.h"
#include "run/side_output.h"

struct RunPlan {
  const DemuxOptions& options;
  // The options' run with what the outputs need of it.
  RunSettings settings;
  // The tiles the records are split into (one without --tiles).
  TileSplit split;
  std::unique_ptr<RecordOutput> records;
  // In the order they are opened and finished.
  std::vector<std::unique_ptr<SideOutput>> sideOutputs;
  // The stats keys of the side outputs not asked for (null in the stats).
  std::vector<const char*> absentStats;

  // Every file the run writes: the records', then the side outputs'.
  std::vector<NamedFile> outputs() const;
  // The inputs mapped during the run besides its reads and matrix (the index
  // file, the cell-counts file): an output over one would destroy it.
  std::vector<NamedFile> mappedInputs() const;
};

// The plan of `options` (which must outlive it). A side output a later
// option adds is one line here and its class.
std::unique_ptr<RunPlan> planRun(const DemuxOptions& options);

// Refuses a plan whose outputs cannot be written as asked: an output to
// standard output when it was closed, an output that is an input or another
// output (demux/file_clash.h). Throws std::runtime_error naming the file.
void refuseUnwritableOutputs(const RunPlan& plan);
