#include "run/run_execution.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "cli/barcode_bases_check.h"
#include "cli/run_cell_counts.h"
#include "demux/serial_run.h"
#include "engine/threaded_run.h"
#include "engine/threaded_source.h"
#include "run/run_stats.h"

namespace {

// The size of the read-1 files together, for the share consumed (0 when one
// cannot be seen; the run reports that file's trouble itself).
uint64_t read1Size(const std::vector<std::string>& paths) {
  uint64_t total = 0;
  for (const std::string& path : paths) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    total += static_cast<uint64_t>(info.st_size);
  }
  return total;
}

// What the run looks at besides its outputs, alive for the whole run.
struct RunCompanions {
  BarcodeBasesCheck barcodeBases;
  RunCellCounts cellCounts;
  uint64_t read1Bytes;
};

// The index phase from the chip source, and the posterior rule's counts:
// the --cell-counts file, or counted here.
void setIndexHooks(RunHooks& hooks, RunPlan& plan, ChipSource& chip, RunCompanions& companions,
                   InterruptGuard& guard, const PartRunner& runParts) {
  const RunSettings& settings = plan.settings;
  hooks.loadIndex = [&](std::ostream& console) {
    std::unique_ptr<BarcodeMatrix> loaded = chip.loadIndex(console, runParts);
    chip.warnOfIndex(*loaded, settings.barcode.length);
    plan.split.fitChip(loaded->xExtent);
    return loaded;
  };
  if (usesCellCounts(settings.correction)) {
    hooks.cellCounts = [&](const BarcodeMatrix& matrix, std::ostream&) {
      return companions.cellCounts.load(matrix, settings, plan.options.cellCountsPath, plan.options.threads,
                                        guard.cancelFlag(), runParts);
    };
  }
}

void setBatchHooks(RunHooks& hooks, RunPlan& plan, RunCompanions& companions, ProgressLine& progress) {
  hooks.afterBatch = [&](const PairBatch& batch, const PairCounts& totals) {
    const std::string oddBases = companions.barcodeBases.look(batch);
    if (!oddBases.empty()) {
      progress.clear();
      std::fprintf(stderr, "tessel: warning: %s\n", oddBases.c_str());
    }
    for (const auto& side : plan.sideOutputs) side->afterBatch(batch);
    progress.update(totals.totalReads, plan.settings.maxReads, batch.read1Bytes(), companions.read1Bytes);
    if (batch.last()) progress.clear();
  };
  if (plan.records->threaded()) {
    // Half the serial run's batches: as many pairs to a BGZF block, and the
    // batches that circulate between a worker per thread hold half as much.
    hooks.batchPairs = 2048;
    hooks.batchBytes = 512u * 1024u;
    hooks.wrapInput = [](std::unique_ptr<ByteSource> source) -> std::unique_ptr<ByteSource> {
      return std::make_unique<ThreadedSource>(std::move(source));
    };
  }
}

// One "tessel: warning: ..." line per input file that held bytes outside
// its records.
void warnOfSkippedBytes(const std::vector<SkippedBytes>& skipped) {
  for (const SkippedBytes& s : skipped) {
    const std::string where = s.afterLastRecord
                                  ? "after its last record"
                                  : "the first before record " + std::to_string(s.firstBeforeRecord);
    std::fprintf(stderr, "tessel: warning: %s file '%s': %llu %s outside records skipped (%s)\n",
                 s.role.c_str(), s.path.c_str(), static_cast<unsigned long long>(s.bytes),
                 s.bytes == 1 ? "byte" : "bytes", where.c_str());
  }
}

}  // namespace

// One thread: the serial run. More: the threaded driver with a worker per
// thread, each compressing its own batches into BGZF blocks (for gzip FASTQ
// and BAM), which the calling thread writes in order. The reader, the two
// inflating threads and the writing thread come on top: each does one serial
// part of the run and is bounded by it, not by the thread count. A run split
// by tile runs on the threaded driver at one thread too: its workers sort the
// records into the tiles.
RunSummary executeRun(RunPlan& plan, ChipSource& chip, InterruptGuard& guard, ProgressLine& progress,
                      OutputSet& outputs, const PartRunner& runParts) {
  const RunSettings& settings = plan.settings;
  RunCompanions companions{BarcodeBasesCheck(settings.barcode, settings.read1Paths), RunCellCounts(),
                           read1Size(settings.read1Paths)};
  RunHooks hooks;
  hooks.cancel = guard.cancelFlag();
  hooks.recordFormat = plan.records->format();
  setIndexHooks(hooks, plan, chip, companions, guard, runParts);
  setBatchHooks(hooks, plan, companions, progress);
  const SinkFactory openSink = [&]() { return plan.records->open(guard, outputs); };
  if (!plan.records->threaded()) return runSerial(std::cerr, settings, openSink, hooks);
  ThreadedRunOptions threaded;
  threaded.workers = plan.options.threads;
  threaded.compressLevel = plan.records->blockLevel();
  if (plan.options.tiles > 0) threaded.split = &plan.split;
  return runThreaded(std::cerr, settings, openSink, hooks, threaded);
}

void finishOutputs(RunPlan& plan, const ChipSource& chip, const RunSummary& summary) {
  warnOfSkippedBytes(summary.skipped);
  StatsRecord stats;
  setRunStats(stats, summary, plan.options);
  plan.records->stats(stats);
  chip.stats(stats);
  for (const auto& side : plan.sideOutputs) side->stats(stats);
  for (const char* key : plan.absentStats) stats.set(key, nullptr);
  for (const auto& side : plan.sideOutputs) side->finish(summary, stats);
}
