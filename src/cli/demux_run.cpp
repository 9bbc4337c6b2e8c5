#include "cli/demux_run.h"

#include <cstdio>
#include <string>

#include "cli/output_set.h"
#include "engine/thread_parts.h"
#include "run/chip_source.h"
#include "run/hit_rate_floor.h"
#include "run/open_files_limit.h"
#include "run/run_execution.h"
#include "run/run_plan.h"

bool runDemux(const DemuxOptions& o, InterruptGuard& guard, ProgressLine& progress) {
  const std::unique_ptr<RunPlan> plan = planRun(o);
  refuseUnwritableOutputs(*plan);
  makeRoomForOpenFiles(*plan);
  // The index is built on the run's threads, or mapped from --index; the
  // matrix's cells are looked at before the run.
  const PartRunner runParts = threadedPartRunner(o.threads);
  ChipSource chip(o.run.matrixPath, o.indexPath, runParts);
  chip.checkCells(o.run.barcode.length);
  // The side files are opened now, so that a path that cannot be written
  // fails before any work, and completed after the run; then all the files
  // are put in place together (see OutputSet).
  OutputSet outputs(guard);
  for (const auto& side : plan->sideOutputs) side->open(outputs, chip);
  const RunSummary summary = executeRun(*plan, chip, guard, progress, outputs, runParts);
  finishOutputs(*plan, chip, summary);
  const std::string lowHitRate = lowHitRateMessage(summary.counts, o.minHitRate);
  if (!lowHitRate.empty() && o.failOnLowHitRate) {
    // The set's temporary files go with it; records streamed to standard
    // output are already out, and the exit status says what they are worth.
    const std::string written = o.run.outPath == "-" ? "; the records on standard output are incomplete"
                                                     : "; no output written (--fail-on-low-hit-rate)";
    std::fprintf(stderr, "tessel: %s%s\n", lowHitRate.c_str(), written.c_str());
    return false;
  }
  outputs.publish();
  if (!lowHitRate.empty()) std::fprintf(stderr, "tessel: warning: %s\n", lowHitRate.c_str());
  return true;
}
