// The steps of a run before and after its pair loop, which every driver of
// the loop shares: the checks, opening the files, the index phase, and the
// report and closing steps.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>

#include "demux/batch_worker.h"
#include "demux/index_phase.h"
#include "demux/pair_reader.h"
#include "demux/record_sink.h"
#include "demux/run_hooks.h"
#include "demux/run_settings.h"
#include "demux/run_summary.h"

class RunSession {
 public:
  // Checks the settings (a divisor below 1: std::invalid_argument; an output
  // path that is one of the inputs: std::runtime_error), opens the read-1
  // and read-2 files and then the output, creates the readers, runs the index
  // phase (hooks.loadIndex when given) and prints "beginning deconvolution...". Throws the first failure.
  // The input files' sources are put through hooks.wrapInput when given.
  RunSession(std::ostream& console, const RunSettings& settings, const SinkFactory& openSink,
             const RunHooks& hooks);

  PairReader& reader() { return reader_; }
  RecordSink& sink() { return *sink_; }
  const BatchWork& work() const { return *work_; }

  // Ends a loop that processed `counts`: prints the report and
  // "done!\n closing files.", closes the inputs, commits the output, prints
  // "Demultiplexing completed." and releases the index. Throws as the sink's
  // commit().
  RunSummary finish(const PairCounts& counts);

 private:
  std::ostream& console_;
  RunSummary summary_;
  PairReader reader_;
  std::unique_ptr<RecordSink> sink_;
  std::unique_ptr<BarcodeMatrix> matrix_;
  std::unique_ptr<BatchWork> work_;
  std::chrono::steady_clock::time_point loopStart_;
};
