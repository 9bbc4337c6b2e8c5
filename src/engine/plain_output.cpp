/*
 * Collects output in pending_ and passes it to the descriptor in large writes. The constructors
 * put the header through write(), so it precedes the records; commit() must come last, as only it
 * sends a remainder that never filled the buffer.
 */
#include "engine/plain_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kGathered = 1 << 20;

}  // namespace

PlainOutput::PlainOutput(const char* path, const std::string& header, AtomicOutputMode outputMode)
    : file_("output file", path, outputMode) {
  pending_.reserve(kGathered);
  write(header.data(), header.size());
}

PlainOutput::PlainOutput(AtomicOutput::StandardOutput, const std::string& header)
    : file_("output", AtomicOutput::StandardOutput{}) {
  pending_.reserve(kGathered);
  write(header.data(), header.size());
}

void PlainOutput::write(const char* data, size_t length) {
  // With 1048000 bytes pending, 600 more would exceed 1048576, so the 1048000 are flushed and the
  // 600 start the emptied buffer; pending_ therefore never outgrows its reservation.
  if (pending_.size() + length > kGathered) {
    flush();
    if (length >= kGathered) {
      writeOut(data, length);
      return;
    }
  }
  pending_.insert(pending_.end(), data, data + length);
}

void PlainOutput::flush() {
  writeOut(pending_.data(), pending_.size());
  pending_.clear();
}

void PlainOutput::writeOut(const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(file_.descriptor(), data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) file_.failWrite(n < 0 ? std::strerror(errno) : "write failed");
    done += static_cast<size_t>(n);
  }
  written_ += length;
}

void PlainOutput::commit() {
  flush();
  file_.commit();
}
