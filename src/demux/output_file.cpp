/*
 * Compresses records into a gzip stream on the descriptor held by an AtomicOutput. The constructor
 * opens the stream, write() feeds it, and commit() closes it before committing the file. Without
 * commit() the destructor closes the stream but ignores the result. No write() may follow
 * commit(), which leaves gz_ null.
 */
#include "demux/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace {

// zlib's buffer for the output stream; large writes compress in fewer calls.
constexpr unsigned kOutputBufferSize = 1u << 18;

std::string gzReason(gzFile gz) {
  int err = Z_OK;
  const char* message = gzerror(gz, &err);
  if (err == Z_ERRNO) return std::strerror(errno);
  return message != nullptr && *message != '\0' ? message : "write failed";
}

// gzdopen's mode: "wb" is zlib's default level, "wb<digit>" another one.
std::string gzMode(int level) {
  std::string mode = "wb";
  if (level >= 0 && level <= 9) mode += static_cast<char>('0' + level);
  return mode;
}

}  // namespace

OutputFile::OutputFile(const char* path, int level, AtomicOutputMode mode)
    : file_("output file", path, mode) {
  // gzdopen can fail without setting errno; a value still 0 afterwards is reported as lack of
  // memory.
  errno = 0;
  gz_ = gzdopen(file_.descriptor(), gzMode(level).c_str());
  if (gz_ == nullptr) {
    throw std::runtime_error("cannot open output file '" + file_.path() +
                             "': " + (errno != 0 ? std::strerror(errno) : "out of memory"));
  }
  // gzclose() will close the descriptor from here on, so file_ must give it up.
  file_.releaseDescriptor();
  gzbuffer(gz_, kOutputBufferSize);
}

OutputFile::~OutputFile() {
  if (gz_ != nullptr) gzclose(gz_);
}

void OutputFile::write(const char* data, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) {
    file_.failWrite("record of " + std::to_string(length) + " bytes is too long");
  }
  const int written = gzwrite(gz_, data, static_cast<unsigned>(length));
  if (written != static_cast<int>(length)) file_.failWrite(gzReason(gz_));
}

void OutputFile::commit() {
  errno = 0;
  // Taken while the stream is open, as gzoffset() needs it.
  written_ = bytesWritten();
  const int closed = gzclose(gz_);
  // Cleared before the check below: gzclose() frees the stream even on failure, and the destructor
  // would close it again.
  gz_ = nullptr;
  if (closed != Z_OK) {
    file_.failWrite(closed == Z_ERRNO && errno != 0 ? std::strerror(errno)
                                                    : "cannot complete the gzip stream");
  }
  file_.commit();
  if (!file_.temporaryPath().empty()) written_ = file_.committedSize();
}

uint64_t OutputFile::bytesWritten() const {
  if (gz_ == nullptr) return written_;
  const z_off_t offset = gzoffset(gz_);
  return offset < 0 ? written_ : static_cast<uint64_t>(offset);
}
