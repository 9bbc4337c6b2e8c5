/*
 * Turns one RunArgs into a run by either route, RunDemultiplex itself or settings for the stages,
 * so that tests can compare the two on equal inputs, and builds small inputs for them.
 */
#include "run_test_support.h"

#include <sstream>
#include <stdexcept>

#include "demux/barcode_codec.h"
#include "demux/run_demultiplex.h"

namespace testing_support {

// The console is copied after catchError returns, so a failed run keeps what it printed before the
// error.
RunOutcome runCaptured(const RunArgs& a) {
  std::ostringstream console;
  RunOutcome outcome;
  const CaughtError caught = catchError([&] {
    RunDemultiplex(console, a.read1.c_str(), a.read2.c_str(), a.matrix.c_str(), a.out.c_str(),
                   a.maxReads, a.bcStart, a.bcLength, a.tagStart, a.tagLength, a.coordDivisor);
  });
  outcome.error = caught.message;
  outcome.errorKind = caught.kind;
  outcome.console = console.str();
  return outcome;
}

RunSettings settingsOf(const RunArgs& a) {
  return RunSettings::singleLane(a.read1, a.read2, a.matrix, a.out, a.maxReads,
                                 {a.bcStart, a.bcLength}, {a.tagStart, a.tagLength}, a.coordDivisor);
}

std::string fastq(const std::vector<std::vector<std::string>>& records) {
  std::string text;
  for (const auto& r : records) text += "@" + r[0] + "\n" + r[1] + "\n+\n" + r[2] + "\n";
  return text;
}

void writeSmallMatrix(const std::string& path) {
  // Barcodes are listed with x running fastest: index 5 is x 5 % 2 = 1, y 5 / 2 = 2.
  writeMatrix(path, {2, 3, 1},
              {seq_to_int("GGGG"), seq_to_int("ACGT"), seq_to_int("CCCC"), seq_to_int("TTTT"),
               seq_to_int("CAAA"), seq_to_int("TTTT")});
}

}  // namespace testing_support
