/*
 * Turns a plain argument list into a RunSettings and a RunHooks and hands both to runSerial(),
 * which does the work. The three overloads form a chain: the one without a stream supplies
 * consoleStream(), the next supplies an empty interruption callback, and the last builds the
 * settings and opens the output through an OutputFile factory.
 */
#include "demux/run_demultiplex.h"

#include <memory>

#include "demux/console.h"
#include "demux/output_file.h"
#include "demux/run_hooks.h"
#include "demux/run_settings.h"
#include "demux/serial_run.h"

void RunDemultiplex(std::ostream& console, const char* read1Path, const char* read2Path,
                    const char* matrixPath, const char* outPath, int maxReads, int bcStart,
                    int bcLength, int tagStart, int tagLength, int coordDivisor) {
  // The nullptr becomes an empty std::function, so no afterBatch hook is installed.
  RunDemultiplex(console, read1Path, read2Path, matrixPath, outPath, maxReads, bcStart, bcLength, tagStart,
                 tagLength, coordDivisor, nullptr);
}

void RunDemultiplex(std::ostream& console, const char* read1Path, const char* read2Path,
                    const char* matrixPath, const char* outPath, int maxReads, int bcStart,
                    int bcLength, int tagStart, int tagLength, int coordDivisor,
                    const std::function<bool()>& interrupted) {
  const RunSettings settings = RunSettings::singleLane(read1Path, read2Path, matrixPath, outPath,
                                                      maxReads, {bcStart, bcLength},
                                                      {tagStart, tagLength}, coordDivisor);
  RunHooks hooks;
  if (interrupted) {
    // Asked after each batch's records were written: a run stopped there
    // throws before its report, and its output file is removed.
    hooks.afterBatch = [&](const PairBatch& batch, const PairCounts&) {
      // The last batch is not asked about: all records are written by then, so the run goes on to
      // its report and commit. Throwing here leaves runSerial() before finish(), so the sink is
      // destroyed without commit().
      if (!batch.last() && interrupted()) throw RunInterrupted();
    };
  }
  // The lambdas capture by reference, which holds because runSerial() returns or throws before
  // these locals and arguments go away.
  runSerial(console, settings, [&] { return std::make_unique<OutputFile>(outPath); }, hooks);
}

void RunDemultiplex(const char* read1Path, const char* read2Path, const char* matrixPath,
                    const char* outPath, int maxReads, int bcStart, int bcLength, int tagStart,
                    int tagLength, int coordDivisor) {
  RunDemultiplex(consoleStream(), read1Path, read2Path, matrixPath, outPath, maxReads, bcStart,
                 bcLength, tagStart, tagLength, coordDivisor);
}
