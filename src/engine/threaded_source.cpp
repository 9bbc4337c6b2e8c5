/*
 * Reads a ByteSource ahead of its user: produce(), on thread_, fills ring blocks at its own tail
 * index while read() empties them at head_. The count ready_, guarded by mutex_, tells each side
 * which blocks it may touch, and the two condition variables wake the side that waits. Each block
 * also says how the content goes on, so an end or a failure reaches the caller in ring order,
 * after the earlier blocks.
 */
#include "engine/threaded_source.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

// The block size is held within 1..INT32_MAX because ByteSource::read takes an int32_t capacity,
// and the ring gets at least one block. The thread starts last, once every buffer has its size.
ThreadedSource::ThreadedSource(std::unique_ptr<ByteSource> source, size_t blockBytes, size_t blocks)
    : source_(std::move(source)),
      blockBytes_(std::min<size_t>(std::max<size_t>(blockBytes, 1), INT32_MAX)),
      ring_(std::max<size_t>(blocks, 1)) {
  for (Block& block : ring_) block.bytes.resize(blockBytes_);
  thread_ = std::thread([this] { produce(); });
}

ThreadedSource::~ThreadedSource() {
  {
    // Set under the lock, so that the thread cannot test stop_ and then miss the notification just
    // before it sleeps.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  emptied_.notify_one();
  thread_.join();
}

void ThreadedSource::produce() {
  size_t tail = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The block being read still counts in ready_, so with four blocks the thread waits at four
      // published and cannot overwrite the caller's.
      emptied_.wait(lock, [&] { return stop_ || ready_ < ring_.size(); });
      if (stop_) return;
    }
    // The block at tail is the thread's alone until it is published.
    Block& block = ring_[tail];
    std::string failure;
    try {
      const int32_t n = source_->read(block.bytes.data(), static_cast<int32_t>(blockBytes_));
      block.length = n > 0 ? static_cast<size_t>(n) : 0;
      block.next = n < 0 ? Next::Failed : n == 0 ? Next::End : Next::More;
      // A short block ends the content: one more read says how.
      if (n > 0 && block.length < blockBytes_) {
        unsigned char probe;
        block.next = source_->read(&probe, 1) < 0 ? Next::Failed : Next::End;
      }
      if (block.next == Next::Failed) failure = source_->failure();
    } catch (const std::bad_alloc&) {
      // An exception leaving the thread's function would terminate the program, so it becomes a
      // Failed block without bytes.
      block.length = 0;
      block.next = Next::Failed;
      failure = "out of memory";
    } catch (const std::exception& e) {
      block.length = 0;
      block.next = Next::Failed;
      failure = e.what();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (block.next == Next::Failed) failure_ = failure;
      ++ready_;
    }
    filled_.notify_one();
    if (block.next != Next::More) return;
    tail = (tail + 1) % ring_.size();
  }
}

int32_t ThreadedSource::read(unsigned char* buffer, int32_t capacity) {
  if (finalResult_ <= 0) return finalResult_;
  int32_t stored = 0;
  while (stored < capacity) {
    if (!headReady_) {
      std::unique_lock<std::mutex> lock(mutex_);
      filled_.wait(lock, [&] { return ready_ > 0; });
      headReady_ = true;
    }
    Block& block = ring_[head_];
    const size_t take = std::min(block.length - headOffset_, static_cast<size_t>(capacity - stored));
    std::memcpy(buffer + stored, block.bytes.data() + headOffset_, take);
    stored += static_cast<int32_t>(take);
    headOffset_ += take;
    if (headOffset_ < block.length) continue;  // the caller's buffer is full
    // Bytes copied in this call are returned first: 300 last bytes asked for with capacity 1000
    // give 300, and the next call gives 0 or -1.
    if (block.next != Next::More) {
      finalResult_ = block.next == Next::End ? 0 : -1;
      return stored > 0 ? stored : finalResult_;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      head_ = (head_ + 1) % ring_.size();
      --ready_;
    }
    headOffset_ = 0;
    headReady_ = false;
    emptied_.notify_one();
  }
  return stored;
}

std::string ThreadedSource::failure() const {
  // Read ahead, the wrapped source may have failed already; the caller hears
  // of it only once it reached the failing byte.
  if (finalResult_ != -1) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

uint64_t ThreadedSource::bytesConsumed() const { return source_->bytesConsumed(); }
