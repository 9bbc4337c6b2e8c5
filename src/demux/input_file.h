// One input read file of a run: its byte source, its reader, and the checks
// that turn every abnormal reader result into an error naming the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "seqio/byte_source.h"
#include "seqio/sequence_reader.h"

class InputFile {
 public:
  // Takes the file's source and returns the one the reader reads from (for
  // example a source that reads ahead on another thread).
  using SourceWrapper = std::function<std::unique_ptr<ByteSource>(std::unique_ptr<ByteSource>)>;

  // `role` names the file in messages: "read 1" or "read 2". Opens the file
  // (plain, or gzip read member after member) and, when `wrap` is given,
  // puts its source through it. Throws std::runtime_error "cannot open
  // <role> file '<path>': <reason>".
  InputFile(const char* role, const char* path, SourceWrapper wrap = nullptr);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Creates the reader over the open source; throws std::bad_alloc.
  void createReader();

  // Reads the next record. Returns true for a record, false at a clean end of
  // input. Throws std::runtime_error naming the file and the 1-based
  // `recordNumber` for a malformed record, a failed source (a read error,
  // damaged or cut gzip data, bytes after the last gzip member, each with
  // its byte offset), or a failed allocation.
  bool next(int32_t recordNumber);

  const SequenceRecord& record() const { return reader_->record; }
  // Whether the current record had a '+' line. The reader goes back to
  // searching for a header exactly after such a record; an empty sequence
  // without one has a quality as long as itself and must not pass for FASTQ.
  bool recordHasQualityLine() const { return reader_->lastHeaderChar == 0; }
  const std::string& path() const { return path_; }

  // Bytes of the file consumed so far (compressed bytes for gzip); may be
  // called from another thread than next(). 0 once closed.
  uint64_t bytesConsumed() const;
  // The file's size when it was opened; 0 when it is not a regular file.
  uint64_t fileSize() const { return fileSize_; }
  // Bytes the reader passed over outside records so far (see
  // SequenceReader::skippedBytes); kept once the reader is released.
  uint64_t skippedBytes() const { return reader_ != nullptr ? reader_->skippedBytes : skippedBytes_; }

  [[noreturn]] void fail(int32_t recordNumber, const std::string& what) const;

  // Releases the reader, then closes the file.
  void destroyReader();
  void close();

 private:
  std::string role_;
  std::string path_;
  uint64_t fileSize_ = 0;
  uint64_t skippedBytes_ = 0;
  std::unique_ptr<ByteSource> source_;
  SequenceReader* reader_ = nullptr;
};
