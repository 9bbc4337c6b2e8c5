// One run of `tessel demux` from its parsed options: its plan (run/run_plan.h:
// the settings, the record output and the side outputs), the chip source
// opened once, the run and its outputs put in place together.
#pragma once

#include "cli/demux_options.h"
#include "cli/interrupt_guard.h"
#include "cli/progress_line.h"

// Runs `options`, printing the run's console lines on standard error (and a
// "tessel: warning: ..." line per input file that held bytes outside its
// records) and the progress line through `progress`. Refuses outputs that
// are inputs or each other (see refuseUnwritableOutputs). Every file the run
// writes is completed at its temporary path, watched by `guard`, before any
// is renamed into place: a failure of any leaves every earlier file at every
// path as it was. A hit rate below options.minHitRate is a warning after
// the files are in place; with options.failOnLowHitRate it is a failure:
// "tessel: <what>; no output written" printed, no file put in place, and
// false returned. Throws the run's first failure.
bool runDemux(const DemuxOptions& options, InterruptGuard& guard, ProgressLine& progress);
