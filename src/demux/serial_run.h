// The run on the calling thread alone: the reader, worker and writer stages
// called in turn, one batch at a time. The R library's run.
#pragma once

#include <ostream>

#include "demux/run_hooks.h"
#include "demux/run_settings.h"
#include "demux/run_summary.h"

// Runs `settings` (see RunSession for the steps around the pair loop),
// writing each record with one write() of the sink. Prints the console lines
// on `console`. Throws the run's first failure in input order (the error
// that a pair-by-pair loop would meet first), or RunInterrupted.
RunSummary runSerial(std::ostream& console, const RunSettings& settings,
                     const SinkFactory& openSink, const RunHooks& hooks = RunHooks());
