// A ByteSource read ahead on a thread of its own (to inflate an input file
// while the run works on the bytes already delivered).
//
// The thread reads the wrapped source in blocks of a fixed size into a ring
// of a few blocks and waits while the ring is full, so memory stays bounded
// however far ahead the source could run. read() serves the caller from the
// ring with the wrapped source's full-read semantics: the caller sees exactly
// the bytes of the wrapped source and then its clean end or its failure at
// the same byte, whatever the block size and the caller's read sizes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "seqio/byte_source.h"

class ThreadedSource : public ByteSource {
 public:
  static constexpr size_t kDefaultBlockBytes = size_t{1} << 20;
  static constexpr size_t kDefaultBlocks = 4;

  // Starts the thread reading `source`. Throws std::system_error when no
  // thread can be started, std::bad_alloc.
  explicit ThreadedSource(std::unique_ptr<ByteSource> source, size_t blockBytes = kDefaultBlockBytes,
                          size_t blocks = kDefaultBlocks);
  // Stops the thread and joins it: at once when it waits for room in the
  // ring, else after the read of the wrapped source under way; then destroys
  // the wrapped source.
  ~ThreadedSource() override;
  ThreadedSource(const ThreadedSource&) = delete;
  ThreadedSource& operator=(const ThreadedSource&) = delete;

  // As ByteSource::read; waits for the thread when the ring holds too few
  // bytes. Called by one thread at a time.
  int32_t read(unsigned char* buffer, int32_t capacity) override;
  // The wrapped source's reason, once read() returned -1.
  std::string failure() const override;
  // The wrapped source's count: includes the bytes read ahead into the ring.
  uint64_t bytesConsumed() const override;

 private:
  // How the wrapped source's content goes on after a block.
  enum class Next { More, End, Failed };
  struct Block {
    std::vector<unsigned char> bytes;
    size_t length = 0;
    Next next = Next::More;
  };

  void produce();

  std::unique_ptr<ByteSource> source_;
  const size_t blockBytes_;
  std::vector<Block> ring_;

  mutable std::mutex mutex_;
  std::condition_variable filled_;   // a block was published, or the thread ended
  std::condition_variable emptied_;  // a block was handed back, or stop was asked
  size_t head_ = 0;                  // the block the caller reads from
  size_t ready_ = 0;                 // published blocks from head_ on
  bool stop_ = false;
  std::string failure_;

  // Caller's side only (no lock): progress in the head block, and the end.
  size_t headOffset_ = 0;
  bool headReady_ = false;   // the head block was published (seen under the lock)
  int32_t finalResult_ = 1;  // 1 while the content goes on; then 0 or -1

  std::thread thread_;
};
