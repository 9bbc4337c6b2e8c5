// The threaded run's gzip output when its workers compress: the finished
// BGZF blocks of each batch written as they come, in input order, to a file
// written atomically (see AtomicOutput), and the end-of-file block that
// htslib looks for added by commit() alone, so that a file given up midway
// never looks complete. Up to 64 KiB are gathered before they are written,
// as zlib's and htslib's writers do, so that a small output that cannot be
// written fails at commit(), as the serial run's does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/atomic_output.h"
#include "demux/record_sink.h"

class BgzfBlockFile : public RecordSink {
 public:
  // `header` (the bytes before the first record, a BAM header say) goes
  // into blocks of its own, compressed at `level`, so that the records
  // start a block. Throws std::runtime_error "cannot open output file
  // '<path>': <reason>".
  explicit BgzfBlockFile(const char* path, int level = 6, const std::string& header = std::string(),
                         AtomicOutputMode mode = AtomicOutputMode());
  // The same onto standard output ("cannot open output '-': ...").
  BgzfBlockFile(AtomicOutput::StandardOutput, int level, const std::string& header = std::string());
  // Without commit(): a file's temporary file is removed (AtomicOutput); on
  // a stream (standard output, a FIFO) what was gathered goes out and the end
  // is marked as cut short, a block's header without its block, so that every
  // reader reports the output as incomplete.
  ~BgzfBlockFile() override;
  BgzfBlockFile(const BgzfBlockFile&) = delete;
  BgzfBlockFile& operator=(const BgzfBlockFile&) = delete;

  // Writes `length` bytes of complete BGZF blocks as they are (or gathers
  // them). Throws std::runtime_error "cannot write output file '<path>':
  // <reason>".
  void write(const char* blocks, size_t length) override;

  // Writes the end-of-file block, closes the file and puts it in place;
  // throws as write().
  void commit() override;

  // Bytes handed to the file so far; may be called from another thread
  // than write().
  uint64_t bytesWritten() const override { return written_.load(std::memory_order_relaxed); }

  // The hidden temporary file until commit(); empty for a target written
  // directly.
  const std::string& temporaryPath() const { return file_.temporaryPath(); }
  const AtomicOutput& file() const { return file_; }

 private:
  void writeHeader(int level, const std::string& header);
  void writeOut(const char* bytes, size_t length);

  AtomicOutput file_;
  std::vector<char> gathered_;
  bool committed_ = false;
  std::atomic<uint64_t> written_{0};
};
