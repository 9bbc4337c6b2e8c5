/*
 * Opens a read file as a byte source, optionally wrapped, and hands out its records one at a time,
 * turning the reader's error codes into exceptions that name file and record. The calls go in
 * order: constructor, createReader(), next() until it returns false, destroyReader(), close(). The
 * reader holds a bare pointer to the source, so the source must outlive it.
 */
#include "demux/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "seqio/gzip_file_source.h"

InputFile::InputFile(const char* role, const char* path, SourceWrapper wrap)
    : role_(role), path_(path) {
  auto failOpen = [&](const std::string& reason) {
    throw std::runtime_error("cannot open " + role_ + " file '" + path_ + "': " + reason);
  };
  struct stat info;
  if (stat(path, &info) != 0) failOpen(std::strerror(errno));
  // Opening a directory for reading succeeds on POSIX systems, so it is refused here with a clear
  // reason.
  if (S_ISDIR(info.st_mode)) failOpen(std::strerror(EISDIR));
  std::string error;
  std::unique_ptr<GzipFileSource> file = GzipFileSource::open(path_, error);
  if (file == nullptr) failOpen(error);
  // Taken now because source_ keeps the file only as a ByteSource, and a wrapper may replace it.
  fileSize_ = file->fileSize();
  source_ = std::move(file);
  if (wrap) source_ = wrap(std::move(source_));
}

InputFile::~InputFile() {
  destroyReader();
  close();
}

void InputFile::createReader() {
  reader_ = ::createReader(source_.get());
  if (reader_ == nullptr || reader_->stream == nullptr) throw std::bad_alloc();
}

uint64_t InputFile::bytesConsumed() const { return source_ != nullptr ? source_->bytesConsumed() : 0; }

void InputFile::fail(int32_t recordNumber, const std::string& what) const {
  throw std::runtime_error(role_ + " file '" + path_ + "', record " +
                           std::to_string(recordNumber) + ": " + what);
}

bool InputFile::next(int32_t recordNumber) {
  const int32_t result = readRecord(reader_);
  // A record may be handed out with the source failing right after it (a
  // sequence or comment cut by the fault); the fault is reported with it.
  if (reader_->stream->end == -1) {
    const std::string reason = source_ != nullptr ? source_->failure() : std::string();
    fail(recordNumber, reason.empty() ? "read error" : reason);
  }
  // fail() does not return, so no case runs on into the next.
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
  // Saved so that skippedBytes() still answers after the release; a second call finds no reader
  // and leaves the saved count alone.
  if (reader_ != nullptr) skippedBytes_ = reader_->skippedBytes;
  ::destroyReader(reader_);
  reader_ = nullptr;
}

void InputFile::close() { source_.reset(); }
