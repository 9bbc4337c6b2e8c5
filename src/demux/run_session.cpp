/*
 * Brings a run from its settings to the start of the pair loop, and from the loop's final counts
 * to a committed output. The constructor validates, opens inputs and then the output, starts the
 * reader, obtains the index and, for a rule that weighs by cell counts, the counts, from which the
 * shared batch work is built. The caller then runs the loop and passes its totals to finish(),
 * which reports, closes and commits. Timings and sizes gather in one summary along the way.
 */
#include "demux/run_session.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "demux/file_clash.h"
#include "demux/read_stats.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writing the output over one of the inputs would destroy it while it is read.
void refuseOutputOntoInput(const RunSettings& settings) {
  std::vector<NamedFile> inputs;
  for (const std::string& path : settings.read1Paths) inputs.push_back({"read 1 file", path});
  for (const std::string& path : settings.read2Paths) inputs.push_back({"read 2 file", path});
  inputs.push_back({"barcode-position matrix", settings.matrixPath});
  refuseClashingFiles(inputs, {{"output file", settings.outPath}}, ClashScope::ExistingFiles);
}

// The checks that come before any file is opened.
const RunSettings& checked(const RunSettings& settings) {
  // Tested first, so a zero or negative divisor fails before any path is compared.
  if (settings.coordDivisor <= 0) throw std::invalid_argument("coordDivisor must be a positive integer");
  refuseOutputOntoInput(settings);
  return settings;
}

}  // namespace

// checked() runs inside the initializer of reader_, so bad settings throw before the reader gets
// any path and before openSink() can touch the output.
RunSession::RunSession(std::ostream& console, const RunSettings& settings,
                       const SinkFactory& openSink, const RunHooks& hooks)
    : console_(console), reader_(checked(settings), hooks.wrapInput) {
  sink_ = openSink();
  reader_.keepRead1Quality(usesCellCounts(settings.correction) ||
                           (hooks.recordFormat != nullptr && hooks.recordFormat->usesRead1Quality()));
  reader_.start();

  const auto indexStart = std::chrono::steady_clock::now();
  matrix_ = hooks.loadIndex ? hooks.loadIndex(console_) : loadBarcodeMatrix(console_, settings.matrixPath.c_str());
  summary_.indexSeconds = secondsSince(indexStart);
  summary_.xExtent = matrix_->xExtent;
  summary_.yExtent = matrix_->yExtent;
  const CellCounts* cellCounts = nullptr;
  if (usesCellCounts(settings.correction)) {
    if (!hooks.cellCounts) {
      throw std::invalid_argument(std::string("the ") + correctionName(settings.correction) +
                                  " correction rule needs the run's exact reads per cell");
    }
    const auto countStart = std::chrono::steady_clock::now();
    cellCounts = hooks.cellCounts(*matrix_, console_);
    summary_.countSeconds = secondsSince(countStart);
    // The uint64_t operand makes the whole product 64-bit: dims of 65536, 65536 and 1 give
    // 4294967296, which 32 bits would wrap to 0 and let any table pass.
    if (cellCounts == nullptr || cellCounts->cells() < uint64_t{matrix_->dims[0]} * matrix_->dims[1] * matrix_->dims[2]) {
      throw std::invalid_argument("the cell counts do not cover the chip's cells");
    }
    summary_.countedPairs = cellCounts->pairsRead;
    summary_.countedExactReads = cellCounts->exactReads;
  }
  work_ = std::make_unique<BatchWork>(matrix_->index, settings, hooks.recordFormat, cellCounts);
  if (work_->molecules != nullptr) summary_.countedMolecules = static_cast<int64_t>(work_->molecules->size());

  console_ << "beginning deconvolution..." << std::endl;
  loopStart_ = std::chrono::steady_clock::now();
}

// Call it once, after the loop: work_ is null afterwards, so work() may no longer be used.
RunSummary RunSession::finish(const PairCounts& counts) {
  summary_.loopSeconds = secondsSince(loopStart_);
  summary_.counts = counts;
  printReport(console_, counts.totalReads, counts.cleanHits, counts.singleErrorHits, counts.misses,
              counts.cleanHits + counts.singleErrorHits);
  console_ << "done!\n closing files." << std::endl;
  summary_.inputBytes = reader_.inputBytes();
  summary_.skipped = reader_.skippedBytes();
  reader_.close();
  // If this throws, the report is already printed, but the uncommitted sink leaves no output file.
  sink_->commit();
  summary_.outputBytes = sink_->bytesWritten();
  console_ << "Demultiplexing completed." << std::endl;
  // Released before matrix_, whose index it was built on.
  work_.reset();
  matrix_.reset();
  return summary_;
}
