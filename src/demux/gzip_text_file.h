// A gzip text file written through an AtomicOutput: text appended in
// pieces, compressed by zlib's gz interface in writes of about 64 KiB, and
// completed (the gzip stream closed, the file committed) by finish(). Every
// failure is thrown as the AtomicOutput's write failure, naming the file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "demux/atomic_output.h"

class GzipTextFile {
 public:
  // Takes over `file`'s descriptor; `file` must outlive this object.
  explicit GzipTextFile(AtomicOutput& file);

  GzipTextFile& text(std::string_view text) {
    buffer_.append(text);
    flushWhenFull();
    return *this;
  }
  GzipTextFile& character(char c) {
    buffer_ += c;
    return *this;
  }
  GzipTextFile& number(uint64_t value);

  // Writes what is left, completes the gzip stream and commits the file.
  void finish();

 private:
  void flushWhenFull() {
    if (buffer_.size() >= kWriteBytes) flush();
  }
  void flush();

  static constexpr size_t kWriteBytes = 1 << 16;
  AtomicOutput& file_;
  std::unique_ptr<gzFile_s, int (*)(gzFile)> gz_;
  std::string buffer_;
};
