#include "cli/demux_command.h"

#include <H5Epublic.h>
#include <htslib/hts_log.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "cli/demux_options.h"
#include "cli/demux_run.h"
#include "cli/interrupt_guard.h"
#include "cli/program_exit.h"
#include "cli/processors.h"
#include "cli/progress_line.h"
#include "demux/run_hooks.h"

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
  std::unique_ptr<InterruptGuard> guard;
  try {
    guard = std::make_unique<InterruptGuard>();
    runDemux(options, *guard, progress);
  } catch (const RunInterrupted&) {
    // The guard's watcher ends the process; this is reached only if the run
    // saw the flag first.
    progress.clear();
    const int signo = guard->caughtSignal();
    guard.reset();
    std::fprintf(stderr, "tessel: interrupted by %s\n", signalName(signo).c_str());
    return 128 + signo;
  } catch (const std::bad_alloc&) {
    progress.clear();
    return reportRunFailure(
        "out of memory: the run could not get the memory it needs (the matrix's index takes about 12.5 "
        "bytes per cell, and each thread's batches a few MB); give it more memory or fewer --threads");
  } catch (const std::exception& e) {
    progress.clear();
    return reportRunFailure(e.what());
  } catch (...) {
    progress.clear();
    return reportRunFailure("unknown error");
  }
  return kExitSuccess;
}
