#include "cli/demux_command.h"

#include <sched.h>

#include <climits>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "cli/demux_options.h"
#include "cli/interrupt_guard.h"
#include "cli/program_exit.h"
#include "demux/run_demultiplex.h"

namespace {

// The processors this process may run on (its affinity mask), at least 1.
int usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return 1;
}

void runDemux(const DemuxOptions& o, InterruptGuard& guard) {
  (void)guard;
  if (o.read1Paths.size() != 1) throw std::runtime_error("several lanes are not supported yet");
  const int maxReads = o.maxReads > INT_MAX ? INT_MAX : o.maxReads < INT_MIN ? INT_MIN
                                                                               : static_cast<int>(o.maxReads);
  RunDemultiplex(std::cerr, o.read1Paths[0].c_str(), o.read2Paths[0].c_str(), o.matrixPath.c_str(),
                 o.outPath.c_str(), maxReads, o.barcode.start, o.barcode.length, o.tag.start,
                 o.tag.length, o.coordDivisor);
}

}  // namespace

int runDemuxCommand(int argc, char** argv) {
  DemuxCommandLine line;
  try {
    line = parseDemuxOptions(argc, argv, usableProcessors());
  } catch (const UsageError& e) {
    return reportUsageError("demux", e.what(), demuxSynopsis());
  }
  if (line.helpRequested) return printAndCloseStandardOutput(line.helpText);

  try {
    InterruptGuard guard;
    runDemux(line.options, guard);
  } catch (const std::exception& e) {
    return reportRunFailure(e.what());
  } catch (...) {
    return reportRunFailure("unknown error");
  }
  return kExitSuccess;
}
