// How a caller takes part in a run: the output it opens, a flag that stops
// the run, and a look at every batch written.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "demux/cell_counts.h"
#include "demux/index_phase.h"
#include "demux/pair_batch.h"
#include "demux/pair_reader.h"
#include "demux/record_format.h"
#include "demux/record_sink.h"

// Opens the run's output; called once, after the input files were opened
// and before the index phase, where the run opens its output.
using SinkFactory = std::function<std::unique_ptr<RecordSink>()>;

// Thrown when a run stops because its cancel flag was set. The output is
// removed as for any failed run.
class RunInterrupted : public std::runtime_error {
 public:
  RunInterrupted() : std::runtime_error("the run was interrupted") {}
};

struct RunHooks {
  // Pairs per batch; the batch also ends once its text holds batchBytes.
  size_t batchPairs = 4096;
  size_t batchBytes = 1u << 20;
  // When set (by a signal handler, say), the run stops before its next batch
  // and throws RunInterrupted.
  const std::atomic<bool>* cancel = nullptr;
  // Called on the run's calling thread after each batch's records were
  // written, with the counts of all pairs written so far.
  std::function<void(const PairBatch& batch, const PairCounts& totals)> afterBatch;
  // When given, every input file's source is put through it (to inflate it
  // on a thread of its own, say).
  SourceWrapper wrapInput;
  // When given, the index phase: prints the phase's console lines and
  // returns the index (built on the caller's threads, or a mapped index
  // file). Otherwise the run reads its matrix and builds the index itself.
  std::function<std::unique_ptr<BarcodeMatrix>(std::ostream& console)> loadIndex;
  // When given (and outliving the run), the layout of the records written;
  // without, the tagged FASTQ record.
  const RecordFormat* recordFormat = nullptr;
  // Needed by a rule that weighs its candidates by the run's exact reads
  // (usesCellCounts): called after the index phase with its result, returns
  // the exact reads per cell of the whole run, which must outlive the run.
  std::function<const CellCounts*(const BarcodeMatrix& matrix, std::ostream& console)> cellCounts;
};
