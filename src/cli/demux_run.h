// One run of `tessel demux` from its parsed options: the guard of its
// outputs, the driver for the thread count, the record format and the output
// sink (a file or standard output), the progress line, and the --stats,
// --barcodes and --chip-counts files, all put in place together.
#pragma once

#include <vector>

#include "cli/demux_options.h"
#include "cli/interrupt_guard.h"
#include "cli/output_guard.h"
#include "cli/progress_line.h"

// Every file a run of `options` writes (--out unless "-", --stats,
// --chip-counts, --barcodes).
std::vector<RunOutput> demuxOutputs(const DemuxOptions& options);

// Runs `options`, printing the run's console lines on standard error (and a
// "tessel: warning: ..." line per input file that held bytes outside its
// records) and the progress line through `progress`. Refuses outputs that
// are inputs or each other (see refuseClashingOutputs). Every file the run
// writes is completed at its temporary path, watched by `guard`, before any
// is renamed into place: a failure of any leaves every earlier file at every
// path as it was. Throws the run's first failure.
void runDemux(const DemuxOptions& options, InterruptGuard& guard, ProgressLine& progress);
