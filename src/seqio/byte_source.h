// Where a sequence reader's bytes come from: the decompressed content of one
// input file, delivered in order.
#pragma once

#include <cstdint>
#include <string>

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Stores the next bytes of the content in `buffer`. Returns the number
  // stored, which is `capacity` unless the content ends or fails within
  // them; 0 once the content has ended cleanly; -1 once it has failed. The
  // bytes before a fault are all delivered before -1 is returned, so what a
  // reader sees depends on the input alone, never on how it was chunked.
  // After 0 or -1 every further call returns the same.
  virtual int32_t read(unsigned char* buffer, int32_t capacity) = 0;

  // Why the content failed, once read() returned -1: a reason without the
  // file's path, e.g. "the file ends inside its compressed data (truncated
  // gzip file)". Empty before a failure.
  virtual std::string failure() const = 0;

  // Bytes of the file (compressed bytes for gzip) consumed so far. May be
  // called from another thread than read().
  virtual uint64_t bytesConsumed() const = 0;
};
