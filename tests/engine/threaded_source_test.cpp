// ThreadedSource: the caller sees exactly what the wrapped source delivers,
// read for read; the read-ahead stays within its ring; destruction joins the
// thread also when the caller stopped early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/threaded_source.h"

namespace {

// A source over `content` that then ends cleanly or fails; it stores at most
// `chunk` bytes per read (less only at the end), as the contract allows for
// full reads whose capacity exceeds what remains. With `endless` it never
// ends. `throwAt` makes the read that reaches that byte throw bad_alloc.
class ScriptedSource : public ByteSource {
 public:
  ScriptedSource(std::string content, bool fails, bool endless = false)
      : content_(std::move(content)), fails_(fails), endless_(endless) {}

  int32_t read(unsigned char* buffer, int32_t capacity) override {
    if (done_ != 1) return done_;
    int32_t n = 0;
    while (n < capacity) {
      if (!endless_ && position_ >= content_.size()) break;
      buffer[n++] = endless_ ? static_cast<unsigned char>(position_ % 251) : content_[position_];
      ++position_;
      consumed_.store(position_);
    }
    if (n == capacity) return n;
    done_ = fails_ ? -1 : 0;
    return n > 0 ? n : done_;
  }
  std::string failure() const override { return done_ == -1 ? "damaged at the end" : ""; }
  uint64_t bytesConsumed() const override { return consumed_.load(); }

 private:
  std::string content_;
  bool fails_;
  bool endless_;
  size_t position_ = 0;
  int32_t done_ = 1;
  std::atomic<uint64_t> consumed_{0};
};

// What a reader sees: each read's result and bytes, then the failure text.
std::string trace(ByteSource& source, const std::vector<int32_t>& readSizes) {
  std::string seen;
  std::vector<unsigned char> buffer;
  for (size_t i = 0;; ++i) {
    const int32_t capacity = readSizes[i % readSizes.size()];
    buffer.assign(static_cast<size_t>(capacity), 0);
    const int32_t n = source.read(buffer.data(), capacity);
    seen += "[" + std::to_string(n) + "]";
    if (n > 0) seen.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    if (n <= 0) {
      // Further calls keep returning the same.
      seen += "[" + std::to_string(source.read(buffer.data(), capacity)) + "]";
      break;
    }
  }
  return seen + source.failure();
}

std::string content(size_t bytes) {
  std::mt19937 random(static_cast<unsigned>(bytes));
  std::string s(bytes, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

TEST(ThreadedSource, SameReadsAsTheWrappedSource) {
  const size_t block = 4096;
  const std::vector<size_t> sizes = {0, 1, block - 1, block, block + 1, 3 * block, 10 * block + 3};
  const std::vector<std::vector<int32_t>> readSizes = {{1}, {16384}, {5, 4096, 1, 9000, 4097}};
  const std::vector<size_t> blockSizes = {1, 7, block};
  for (const size_t bytes : sizes) {
    for (const bool fails : {false, true}) {
      for (const auto& reads : readSizes) {
        if (reads.size() == 1 && reads[0] == 1 && bytes > block + 1) continue;  // slow, nothing new
        ScriptedSource direct(content(bytes), fails);
        const std::string expected = trace(direct, reads);
        for (const size_t blockBytes : blockSizes) {
          if (blockBytes == 1 && bytes > block + 1) continue;  // slow, nothing new
          ThreadedSource threaded(std::make_unique<ScriptedSource>(content(bytes), fails), blockBytes, 3);
          EXPECT_EQ(trace(threaded, reads), expected)
              << bytes << " bytes, " << (fails ? "failing" : "ending") << ", blocks of " << blockBytes
              << ", first read " << reads[0];
        }
      }
    }
  }
}

TEST(ThreadedSource, ReadAheadIsBoundedAndStopsWhenDestroyed) {
  for (const size_t blocks : {1, 4}) {
    auto source = std::make_unique<ScriptedSource>("", false, true);
    ScriptedSource* inner = source.get();
    auto done = std::async(std::launch::async, [&] {
      ThreadedSource threaded(std::move(source), 1000, blocks);
      unsigned char buffer[10];
      EXPECT_EQ(threaded.read(buffer, 10), 10);
      EXPECT_EQ(buffer[9], 9);
      // Wait until the thread filled the ring; it must then stop there.
      while (inner->bytesConsumed() < blocks * 1000) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The head block is still being read, so the ring holds no free one.
      EXPECT_EQ(threaded.bytesConsumed(), blocks * 1000) << blocks << " blocks";
      // The caller stops early here; destruction must not wait for the end.
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "hung";
    done.get();
  }
}

// A source that throws in the middle: the caller gets the bytes before it,
// then -1 with the exception's reason.
class ThrowingSource : public ByteSource {
 public:
  int32_t read(unsigned char* buffer, int32_t capacity) override {
    if (calls_++ == 0) {
      for (int32_t i = 0; i < capacity; ++i) buffer[i] = 'a';
      return capacity;
    }
    throw std::bad_alloc();
  }
  std::string failure() const override { return ""; }
  uint64_t bytesConsumed() const override { return 0; }

 private:
  int calls_ = 0;
};

TEST(ThreadedSource, AnExceptionOfTheWrappedSourceIsAFailure) {
  ThreadedSource threaded(std::make_unique<ThrowingSource>(), 100, 2);
  EXPECT_EQ(trace(threaded, {64}), "[64]" + std::string(64, 'a') + "[36]" + std::string(36, 'a') +
                                       "[-1][-1]out of memory");
}

}  // namespace
