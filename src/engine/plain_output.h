// The uncompressed output of a run (FASTQ or SAM text), written atomically
// (see AtomicOutput) or onto standard output, the header first. Records are
// gathered into writes of 1 MiB, so that the serial run's one call per
// record costs no system call each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/atomic_output.h"
#include "demux/record_sink.h"

class PlainOutput : public RecordSink {
 public:
  // Throws std::runtime_error "cannot open output file '<path>': <reason>"
  // (or "... output to standard output ...") and, for `header`, as write().
  PlainOutput(const char* path, const std::string& header, AtomicOutputMode mode = AtomicOutputMode());
  PlainOutput(AtomicOutput::StandardOutput, const std::string& header);
  PlainOutput(const PlainOutput&) = delete;
  PlainOutput& operator=(const PlainOutput&) = delete;

  // Throws std::runtime_error "cannot write output file '<path>': <reason>".
  void write(const char* data, size_t length) override;
  // Writes what is gathered and puts the file in place; throws as write().
  void commit() override;
  uint64_t bytesWritten() const override { return written_; }

  const std::string& temporaryPath() const { return file_.temporaryPath(); }
  const AtomicOutput& file() const { return file_; }

 private:
  void writeOut(const char* data, size_t length);
  void flush();

  AtomicOutput file_;
  std::vector<char> pending_;
  uint64_t written_ = 0;
};
