// One input read file of a run: its gz handle, its reader, and the checks
// that turn every abnormal reader result into an error naming the file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "seqio/sequence_reader.h"

class InputFile {
 public:
  // `role` names the file in messages: "read 1" or "read 2". Throws
  // std::runtime_error "cannot open <role> file '<path>': <reason>".
  InputFile(const char* role, const char* path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Creates the reader over the open stream; throws std::bad_alloc.
  void createReader();

  // Reads the next record. Returns true for a record, false at a clean end of
  // input. Throws std::runtime_error naming the file and the 1-based
  // `recordNumber` for a malformed record, a source error, a gzip stream cut
  // short, or a failed allocation.
  bool next(int32_t recordNumber);

  const SequenceRecord& record() const { return reader_->record; }
  // Whether the current record had a '+' line. The reader goes back to
  // searching for a header exactly after such a record; an empty sequence
  // without one has a quality as long as itself and must not pass for FASTQ.
  bool recordHasQualityLine() const { return reader_->lastHeaderChar == 0; }
  const std::string& path() const { return path_; }

  [[noreturn]] void fail(int32_t recordNumber, const std::string& what) const;

  // Releases the reader, then closes the stream (whose result is not needed:
  // the stream was only read).
  void destroyReader();
  void close();

 private:
  std::string role_;
  std::string path_;
  gzFile handle_ = nullptr;
  SequenceReader* reader_ = nullptr;
};
