// A planned `tessel demux` run carried out: the serial run at one thread, the
// threaded driver otherwise, with the chip source's index phase, the
// posterior rule's counts, the side outputs shown every batch, the check of
// the barcodes' bases and the progress line; then the side outputs finished
// with the run's stats.
#pragma once

#include "cli/interrupt_guard.h"
#include "cli/output_set.h"
#include "cli/progress_line.h"
#include "demux/part_runner.h"
#include "demux/run_summary.h"
#include "run/chip_source.h"
#include "run/run_plan.h"

// Runs `plan` writing its records into `outputs`; throws the run's first failure.
RunSummary executeRun(RunPlan& plan, ChipSource& chip, InterruptGuard& guard, ProgressLine& progress,
                      OutputSet& outputs, const PartRunner& runParts);

// Warns of the bytes skipped, then completes every side output (the stats
// with every key of the run).
void finishOutputs(RunPlan& plan, const ChipSource& chip, const RunSummary& summary);
