/*
 * Parses the arguments, answers a help request or a usage error at once, and otherwise runs the
 * demultiplexing under a guard that turns failures into an exit status. The run reports through
 * two channels: that status, and `accepted`, which the guarded call fills.
 */
#include "cli/demux_command.h"

#include <H5Epublic.h>
#include <htslib/hts_log.h>
#include <unistd.h>

#include "cli/demux_options.h"
#include "cli/demux_run.h"
#include "cli/guarded_command.h"
#include "cli/interrupt_guard.h"
#include "cli/program_exit.h"
#include "cli/processors.h"
#include "cli/progress_line.h"
#include "run/hit_rate_floor.h"

int runDemuxCommand(int argc, char** argv) {
  DemuxCommandLine line;
  try {
    line = parseDemuxOptions(argc, argv, usableProcessors());
  } catch (const UsageError& e) {
    return reportUsageError("demux", e.what(), demuxSynopsis());
  }
  if (line.helpRequested) return printAndCloseStandardOutput(line.helpText);

  const DemuxOptions& options = line.options;
  const bool drawProgress = options.progress == ProgressMode::On ||
                            (options.progress == ProgressMode::Auto && isatty(STDERR_FILENO) == 1);
  ProgressLine progress(STDERR_FILENO, drawProgress);
  // HDF5 prints its error stack and htslib its log lines on standard error
  // by default; the run's message already says what failed, in one line.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  hts_set_log_level(HTS_LOG_OFF);
  CommandFailures failures;
  failures.outOfMemory =
      "out of memory: the run could not get the memory it needs (the matrix's index takes about 12.5 "
      "bytes per cell, and each thread's batches a few MB); give it more memory or fewer --threads";
  // Clears the drawn line first, so that the message does not land on it; `progress` is captured
  // by reference and outlives the guarded run.
  failures.beforeMessage = [&progress] { progress.clear(); };
  bool accepted = true;
  const int status =
      runGuarded(failures, [&](InterruptGuard& guard) { accepted = runDemux(options, guard, progress); });
  // Low hit rate replaces a success only; a failed run keeps its own status.
  return status == kExitSuccess && !accepted ? kExitLowHitRate : status;
}
