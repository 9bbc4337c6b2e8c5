// The uncompressed output of a run (FASTQ or SAM text), written atomically
// (see AtomicOutput) or onto standard output, the header first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "demux/atomic_output.h"
#include "demux/record_sink.h"

class PlainOutput : public RecordSink {
 public:
  // Throws std::runtime_error "cannot open output file '<path>': <reason>"
  // (or "... output to standard output ...") and, for `header`, as write().
  PlainOutput(const char* path, const std::string& header);
  PlainOutput(AtomicOutput::StandardOutput, const std::string& header);
  PlainOutput(const PlainOutput&) = delete;
  PlainOutput& operator=(const PlainOutput&) = delete;

  // Throws std::runtime_error "cannot write output file '<path>': <reason>".
  void write(const char* data, size_t length) override;
  void commit() override;
  uint64_t bytesWritten() const override { return written_; }

  const std::string& temporaryPath() const { return file_.temporaryPath(); }

 private:
  AtomicOutput file_;
  uint64_t written_ = 0;
};
