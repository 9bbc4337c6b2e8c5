// The run's own keys of its stats: its counts, times, threads, rule and the
// program's versions (stats/stats_keys.h describes each); the outputs and
// the chip source set theirs.
#pragma once

#include "cli/demux_options.h"
#include "demux/run_summary.h"
#include "stats/stats_record.h"

void setRunStats(StatsRecord& record, const RunSummary& summary, const DemuxOptions& options);
