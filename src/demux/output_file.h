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

class OutputFile {
 public:
  // Throws std::runtime_error "cannot open output file '<path>': <reason>".
  explicit OutputFile(const char* path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Compresses `length` bytes as one write. Throws std::runtime_error
  // "cannot write output file '<path>': <reason>".
  void write(const char* data, size_t length);

  // Completes the gzip stream and puts the file in place; throws as write().
  void commit();

 private:
  [[noreturn]] void failWrite(const std::string& reason);

  std::string path_;      // as given, for messages
  std::string target_;    // where the file ends up (a symbolic link resolved)
  std::string tempPath_;  // empty when writing directly
  gzFile gz_ = nullptr;
  bool committed_ = false;
};
