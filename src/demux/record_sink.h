// Where the tagged records of a run go.
#pragma once

#include <cstddef>
#include <cstdint>

class RecordSink {
 public:
  virtual ~RecordSink() = default;

  // Appends `length` bytes of records. Throws std::runtime_error
  // "cannot write output file '<path>': <reason>".
  virtual void write(const char* data, size_t length) = 0;

  // Completes the output and puts the file in place; throws as write(). A
  // sink destroyed without commit() leaves no file at the output path.
  virtual void commit() = 0;

  // Bytes written to the file so far (compressed).
  virtual uint64_t bytesWritten() const = 0;
};
