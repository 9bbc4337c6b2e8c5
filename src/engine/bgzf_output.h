// The compressed output of a run (gzip FASTQ of a threaded run, or BAM):
// BGZF blocks (gzip members of at most 64 KiB of records each, which every
// gzip reader reads as one stream) compressed on htslib's thread pool and
// written in order, atomically (see AtomicOutput): the temporary file is
// renamed onto the target only after the last block and the end-of-file
// block were written and the file closed.
//
// A stream (standard output, a FIFO) cannot be taken back: an output given
// up there ends without the end-of-file block and with a gzip member cut
// short, so that gzip readers and htslib report it as truncated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "demux/atomic_output.h"
#include "demux/record_sink.h"

struct BGZF;

class BgzfOutput : public RecordSink {
 public:
  // Compresses at `level` (0-9) on `threads` threads of htslib's pool (none
  // for 1: compressed on the writing thread). `header` (the BAM header, say)
  // comes first, in blocks of its own. Throws std::runtime_error
  // "cannot open output file '<path>': <reason>".
  BgzfOutput(const char* path, int level, int threads, const std::string& header = std::string(),
             AtomicOutputMode mode = AtomicOutputMode());
  // The same onto standard output.
  BgzfOutput(AtomicOutput::StandardOutput, int level, int threads, const std::string& header);
  // Without commit(): stops the pool and removes the temporary file.
  ~BgzfOutput() override;
  BgzfOutput(const BgzfOutput&) = delete;
  BgzfOutput& operator=(const BgzfOutput&) = delete;

  // Queues `length` bytes. Throws std::runtime_error "cannot write output
  // file '<path>': <reason>"; a failure of the pool's writer may surface
  // only at a later write or at commit().
  void write(const char* data, size_t length) override;

  // Writes out every block, closes the file and puts it in place; throws as
  // write().
  void commit() override;

  // Bytes written to the file so far (compressed); the file's size once
  // committed. May be called from another thread than write().
  uint64_t bytesWritten() const override;

  // The hidden temporary file until commit(); empty for a target written
  // directly.
  const std::string& temporaryPath() const { return file_.temporaryPath(); }
  const AtomicOutput& file() const { return file_; }

 private:
  void open(int level, int threads, const std::string& header);
  [[noreturn]] void closeAndFail(const char* fallbackReason);

  AtomicOutput file_;
  BGZF* bgzf_ = nullptr;
  int fd_ = -1;  // owned by bgzf_, for the size
  uint64_t written_ = 0;
};
