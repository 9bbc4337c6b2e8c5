/*
 * Collects text in a buffer and compresses it through zlib; the file is committed only in
 * finish(), after the gzip stream has closed without error.
 */
#include "demux/gzip_text_file.h"

#include <cerrno>
#include <cstring>

#include "demux/record_text.h"

GzipTextFile::GzipTextFile(AtomicOutput& file) : file_(file), gz_(nullptr, gzclose) {
  errno = 0;
  gz_.reset(gzdopen(file.descriptor(), "wb"));
  if (gz_ == nullptr) file.failWrite(errno != 0 ? std::strerror(errno) : "out of memory");
  // Given up only once gzdopen() has succeeded, since gzclose() now closes the descriptor.
  file.releaseDescriptor();
}

GzipTextFile& GzipTextFile::number(uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits.
  char digits[20];
  buffer_.append(digits, putDecimal(digits, value));
  flushWhenFull();
  return *this;
}

void GzipTextFile::flush() {
  if (buffer_.empty()) return;
  if (gzwrite(gz_.get(), buffer_.data(), static_cast<unsigned>(buffer_.size())) !=
      static_cast<int>(buffer_.size())) {
    int err = Z_OK;
    const char* message = gzerror(gz_.get(), &err);
    file_.failWrite(err == Z_ERRNO ? std::strerror(errno) : message);
  }
  buffer_.clear();
}

void GzipTextFile::finish() {
  flush();
  errno = 0;
  // release() keeps the smart pointer from closing the stream again.
  const int closed = gzclose(gz_.release());
  if (closed != Z_OK) {
    file_.failWrite(closed == Z_ERRNO && errno != 0 ? std::strerror(errno) : "cannot complete the gzip stream");
  }
  file_.commit();
}
