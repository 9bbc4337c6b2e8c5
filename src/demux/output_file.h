// The gzip output of a run as one zlib gzwrite stream, written atomically
// (see AtomicOutput): the temporary file is renamed onto the target only
// after the gzip stream was closed successfully.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>

#include "demux/atomic_output.h"
#include "demux/record_sink.h"

class OutputFile : public RecordSink {
 public:
  // Compresses at `level` (0-9, or zlib's default level). Throws
  // std::runtime_error "cannot open output file '<path>': <reason>".
  explicit OutputFile(const char* path, int level = Z_DEFAULT_COMPRESSION,
                      AtomicOutputMode mode = AtomicOutputMode());
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Compresses `length` bytes as one write. Throws std::runtime_error
  // "cannot write output file '<path>': <reason>".
  void write(const char* data, size_t length) override;

  // Completes the gzip stream and puts the file in place; throws as write().
  void commit() override;

  uint64_t bytesWritten() const override;

  // The hidden temporary file until commit(); empty for a target written
  // directly.
  const std::string& temporaryPath() const { return file_.temporaryPath(); }
  const AtomicOutput& file() const { return file_; }

 private:
  AtomicOutput file_;
  gzFile gz_ = nullptr;
  uint64_t written_ = 0;  // compressed bytes, as last known
};
