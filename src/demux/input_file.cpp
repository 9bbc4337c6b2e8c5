#include "demux/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// zlib's input buffer; larger reads inflate in fewer system calls.
constexpr unsigned kInputBufferSize = 1u << 17;

}  // namespace

InputFile::InputFile(const char* role, const char* path) : role_(role), path_(path) {
  auto failOpen = [&](const std::string& reason) {
    throw std::runtime_error("cannot open " + role_ + " file '" + path_ + "': " + reason);
  };
  struct stat info;
  if (stat(path, &info) != 0) failOpen(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) failOpen(std::strerror(EISDIR));
  errno = 0;
  handle_ = gzopen(path, "rb");
  if (handle_ == nullptr) failOpen(errno != 0 ? std::strerror(errno) : "out of memory");
  gzbuffer(handle_, kInputBufferSize);
}

InputFile::~InputFile() {
  destroyReader();
  close();
}

void InputFile::createReader() {
  reader_ = ::createReader(handle_);
  if (reader_ == nullptr || reader_->stream == nullptr) throw std::bad_alloc();
}

void InputFile::fail(int32_t recordNumber, const std::string& what) const {
  throw std::runtime_error(role_ + " file '" + path_ + "', record " +
                           std::to_string(recordNumber) + ": " + what);
}

bool InputFile::next(int32_t recordNumber) {
  const int32_t result = readRecord(reader_);
  // zlib keeps a stream error, and a gzip stream that ends inside its
  // compressed data, for gzerror; the reader only sees the end of its input.
  if (reader_->stream->atEnd) {
    int err = Z_OK;
    const char* message = gzerror(handle_, &err);
    if (err == Z_BUF_ERROR) fail(recordNumber, "the file ends inside its compressed data (truncated gzip file)");
    if (err != Z_OK) {
      std::string reason = message != nullptr ? message : "unknown error";
      const std::string prefix = path_ + ": ";
      if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
      fail(recordNumber, "read error: " + reason);
    }
  }
  switch (result) {
    case kReadEnd:
      return false;
    case kReadBadQuality:
      fail(recordNumber, "malformed FASTQ record (quality missing or not as long as the sequence)");
    case kReadSourceError:
      fail(recordNumber, "read error");
    case kReadTooLong:
      fail(recordNumber, "record too long");
    case kReadNoMemory:
      fail(recordNumber, "out of memory");
    default:
      return true;
  }
}

void InputFile::destroyReader() {
  ::destroyReader(reader_);
  reader_ = nullptr;
}

void InputFile::close() {
  if (handle_ != nullptr) gzclose(handle_);
  handle_ = nullptr;
}
