/*
 * Drives a RunSession through its pair loop with one PairBatch, cleared and refilled each round,
 * until a batch is marked last.
 */
#include "demux/serial_run.h"

#include "demux/batch_worker.h"
#include "demux/pair_batch.h"
#include "demux/run_session.h"

RunSummary runSerial(std::ostream& console, const RunSettings& settings,
                     const SinkFactory& openSink, const RunHooks& hooks) {
  RunSession session(console, settings, openSink, hooks);
  PairCounts totals;
  PairBatch batch;
  for (uint64_t number = 0;; ++number) {
    if (hooks.cancel != nullptr && hooks.cancel->load()) throw RunInterrupted();
    batch.clear(number);
    session.reader().fill(batch, hooks.batchPairs, hooks.batchBytes, hooks.cancel);
    processBatch(session.work(), batch);
    batch.writeRecords(session.sink(), true);
    // An error held by the batch surfaces only after writeRecords(), and before its counts reach
    // the totals or afterBatch.
    batch.rethrowError();
    totals.add(batch.counts());
    if (hooks.afterBatch) hooks.afterBatch(batch, totals);
    if (batch.last()) break;
  }
  return session.finish(totals);
}
