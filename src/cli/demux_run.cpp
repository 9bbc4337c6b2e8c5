#include "cli/demux_run.h"

#include "cli/output_set.h"
#include "engine/thread_parts.h"
#include "run/chip_source.h"
#include "run/run_execution.h"
#include "run/run_plan.h"

void runDemux(const DemuxOptions& o, InterruptGuard& guard, ProgressLine& progress) {
  const std::unique_ptr<RunPlan> plan = planRun(o);
  refuseUnwritableOutputs(*plan);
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
  outputs.publish();
}
