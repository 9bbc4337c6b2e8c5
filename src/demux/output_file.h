// The gzip output of a run, written atomically.
//
// Records go to a temporary file beside the target, which is renamed onto the
// target only after the gzip stream was closed successfully; until then an
// existing target keeps its content, and a failed run leaves no file behind.
// A target that exists and is not a regular file (/dev/null, a FIFO) is
// written directly.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>

#include "demux/record_sink.h"

class OutputFile : public RecordSink {
 public:
  // Throws std::runtime_error "cannot open output file '<path>': <reason>".
  explicit OutputFile(const char* path);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Compresses `length` bytes as one write. Throws std::runtime_error
  // "cannot write output file '<path>': <reason>".
  void write(const char* data, size_t length) override;

  // Completes the gzip stream and puts the file in place; throws as write().
  void commit() override;

  uint64_t bytesWritten() const override;

 private:
  [[noreturn]] void failWrite(const std::string& reason);

  std::string path_;      // as given, for messages
  std::string target_;    // where the file ends up (a symbolic link resolved)
  std::string tempPath_;  // empty when writing directly
  gzFile gz_ = nullptr;
  bool committed_ = false;
  uint64_t written_ = 0;  // compressed bytes, as last known
};
