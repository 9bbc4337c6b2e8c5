// One run of `tessel demux` from its parsed options: the driver for the
// thread count, the record format and the output sink (a file or standard
// output), the progress line, and the --stats, --barcodes and --chip-counts
// files written after the output was committed.
#pragma once

#include "cli/demux_options.h"
#include "cli/interrupt_guard.h"
#include "cli/progress_line.h"

// Runs `options`, printing the run's console lines on standard error and the
// progress line through `progress`. Files the run writes are watched by
// `guard` until committed. Throws the run's first failure; a failure of the
// --stats, --barcodes or --chip-counts file after the output's commit leaves
// the output in place (it is complete) and is thrown all the same.
void runDemux(const DemuxOptions& options, InterruptGuard& guard, ProgressLine& progress);
