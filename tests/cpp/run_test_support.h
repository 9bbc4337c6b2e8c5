// Runs of RunDemultiplex on small fixtures, with the console captured.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "demux/record_sink.h"
#include "demux/run_settings.h"
#include "test_support.h"

namespace testing_support {

struct RunArgs {
  std::string read1, read2, matrix, out;
  int maxReads = 1000, bcStart = 0, bcLength = 4, tagStart = 4, tagLength = 2, coordDivisor = 1;
};

struct RunOutcome {
  std::string console;
  std::string error;      // empty when the run succeeded
  std::string errorKind;  // as CaughtError::kind
};

RunOutcome runCaptured(const RunArgs& args);

// The settings of the same run, for the stages' drivers.
RunSettings settingsOf(const RunArgs& args);

// FASTQ text of records given as {name, seq, qual}.
std::string fastq(const std::vector<std::vector<std::string>>& records);

// A 2 x 3 x 1 matrix of 4-base barcodes: GGGG at cell 0 (x0 y0), ACGT at x1
// y0, CCCC at x0 y1, TTTT at x1 y1 and x1 y2 (ambiguous), CAAA at x0 y2.
void writeSmallMatrix(const std::string& path);

// A sink that keeps the records in memory and counts the writes; with
// `failAtWrite` > 0, that write throws as a full disk would.
class MemorySink : public RecordSink {
 public:
  struct State {
    std::string records;
    int64_t writes = 0;
    bool committed = false;
    int64_t failAtWrite = 0;
  };
  explicit MemorySink(State* state) : state_(state) {}
  void write(const char* data, size_t length) override {
    if (++state_->writes == state_->failAtWrite) {
      throw std::runtime_error("cannot write output file 'memory': No space left on device");
    }
    state_->records.append(data, length);
  }
  void commit() override { state_->committed = true; }
  uint64_t bytesWritten() const override { return state_->records.size(); }

 private:
  State* state_;
};

}  // namespace testing_support
