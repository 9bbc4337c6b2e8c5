#include "engine/threaded_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "demux/batch_worker.h"
#include "demux/pair_batch.h"
#include "demux/run_session.h"
#include "engine/bgzf_block_compressor.h"

namespace {

// How often a waiting calling thread looks at the cancel flag, which a
// signal handler sets without being able to wake it.
constexpr std::chrono::milliseconds kCancelCheck(20);

// A batch and the BGZF blocks its records were compressed into; in a run
// split by tile, each tile's records and blocks.
struct Slot {
  PairBatch batch;
  std::vector<char> blocks;
  std::vector<std::vector<char>> tileRecords;
  std::vector<std::vector<char>> tileBlocks;
};

// Takes a batch's records one write() each and appends each to its tile's
// bytes, the tile of the batch's next hit position.
class TileRouter : public RecordSink {
 public:
  TileRouter(const TileSplit& split, const std::vector<uint32_t>& positions, std::vector<std::vector<char>>& tiles)
      : split_(split), positions_(positions), tiles_(tiles) {}
  void write(const char* data, size_t length) override {
    if (next_ >= positions_.size()) throw std::logic_error("a record without its hit position in a tiled run");
    std::vector<char>& tile = tiles_[split_.tileOf(positions_[next_++])];
    tile.insert(tile.end(), data, data + length);
  }
  void commit() override {}
  uint64_t bytesWritten() const override { return 0; }

 private:
  const TileSplit& split_;
  const std::vector<uint32_t>& positions_;
  std::vector<std::vector<char>>& tiles_;
  size_t next_ = 0;
};

// The batches and queues shared by the threads of one run. Every member
// below the mutex is guarded by it.
class Pipeline {
 public:
  Pipeline(RunSession& session, const RunHooks& hooks, const ThreadedRunOptions& options)
      : session_(session), hooks_(hooks), compressLevel_(options.compressLevel), split_(options.split) {
    const size_t workers = options.workers < 1 ? 1 : static_cast<size_t>(options.workers);
    const size_t count = options.batchesInFlight != 0 ? options.batchesInFlight
                         : compressLevel_ >= 0       ? workers + 4
                                                     : 2 * workers + 2;
    for (size_t i = 0; i < count; ++i) {
      slots_.push_back(std::make_unique<Slot>());
      free_.push_back(slots_.back().get());
    }
    done_.assign(count, nullptr);
    workers_ = workers;
  }

  // Joins every thread started, on every way out of run().
  ~Pipeline() {
    stopAll();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  // Starts the threads and writes the batches; throws the run's first
  // failure, or std::runtime_error when a thread cannot be started.
  PairCounts run() {
    try {
      threads_.emplace_back([this] { guarded([this] { readBatches(); }); });
      for (size_t i = 0; i < workers_; ++i) {
        threads_.emplace_back([this] { guarded([this] { workOnBatches(); }); });
      }
    } catch (const std::system_error& e) {
      throw std::runtime_error(std::string("cannot start the run's threads: ") + e.what());
    }
    return consumeBatches();
  }

 private:
  // Runs a thread's body; a failure of its own (not of a batch) stops the run
  // and is rethrown by the calling thread.
  template <typename Body>
  void guarded(Body body) noexcept {
    try {
      body();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!threadFailure_) threadFailure_ = std::current_exception();
      stop_ = true;
      freed_.notify_all();
      queued_.notify_all();
      finished_.notify_all();
    }
  }

  void stopAll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    freed_.notify_all();
    queued_.notify_all();
    finished_.notify_all();
  }

  // The reader thread: fills free batches in input order until the last.
  void readBatches() {
    PairReader& reader = session_.reader();
    for (uint64_t number = 0;; ++number) {
      Slot* slot;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        slot = free_.front();
        free_.pop_front();
      }
      PairBatch& batch = slot->batch;
      batch.clear(number);
      reader.fill(batch, hooks_.batchPairs, hooks_.batchBytes, &stop_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        queue_.push_back(slot);
      }
      queued_.notify_one();
      if (batch.last()) return;
    }
  }

  // A worker thread: processes queued batches (compressing their records
  // with a compressor of its own when asked to) and hands them to the
  // calling thread.
  void workOnBatches() {
    std::unique_ptr<BgzfBlockCompressor> compressor;
    if (compressLevel_ >= 0) compressor = std::make_unique<BgzfBlockCompressor>(compressLevel_);
    for (;;) {
      Slot* slot;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      processBatch(session_.work(), slot->batch);
      if (split_ != nullptr) {
        splitBatch(*slot, compressor.get());
      } else if (compressor) {
        slot->blocks.clear();
        compressor->compress(slot->batch.records(), slot->blocks);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[slot->batch.sequenceNumber() % done_.size()] = slot;
      }
      finished_.notify_one();
    }
  }

  // Sorts the batch's records into its tiles, and compresses each tile's
  // part with `compressor` when there is one.
  void splitBatch(Slot& slot, BgzfBlockCompressor* compressor) {
    slot.tileRecords.resize(split_->count);
    slot.tileBlocks.resize(split_->count);
    for (auto& records : slot.tileRecords) records.clear();
    TileRouter router(*split_, slot.batch.hitPositions(), slot.tileRecords);
    slot.batch.writeRecords(router, true);
    if (compressor == nullptr) return;
    for (size_t tile = 0; tile < split_->count; ++tile) {
      slot.tileBlocks[tile].clear();
      const std::vector<char>& records = slot.tileRecords[tile];
      compressor->compress(std::string_view(records.data(), records.size()), slot.tileBlocks[tile]);
    }
  }

  // Writes each tile's part of a batch to its tile's sink.
  void writeTiles(const Slot& slot) {
    auto* tiled = dynamic_cast<TiledSink*>(&session_.sink());
    if (tiled == nullptr || tiled->tiles() != split_->count) {
      throw std::logic_error("a run split by tile needs a TiledSink of as many tiles");
    }
    const auto& parts = compressLevel_ >= 0 ? slot.tileBlocks : slot.tileRecords;
    for (size_t tile = 0; tile < parts.size(); ++tile) {
      if (!parts[tile].empty()) tiled->writeTile(tile, parts[tile].data(), parts[tile].size());
    }
  }

  // Waits for batch `number`; throws RunInterrupted once the cancel flag is
  // set, and a thread's own failure.
  Slot* awaitBatch(uint64_t number) {
    const size_t at = number % done_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (threadFailure_) std::rethrow_exception(threadFailure_);
      if (hooks_.cancel != nullptr && hooks_.cancel->load()) throw RunInterrupted();
      Slot* slot = done_[at];
      if (slot != nullptr && slot->batch.sequenceNumber() == number) {
        done_[at] = nullptr;
        return slot;
      }
      if (hooks_.cancel != nullptr) {
        finished_.wait_for(lock, kCancelCheck);
      } else {
        finished_.wait(lock);
      }
    }
  }

  // The calling thread: writes the batches in input order.
  PairCounts consumeBatches() {
    PairCounts totals;
    for (uint64_t number = 0;; ++number) {
      Slot* slot = awaitBatch(number);
      const PairBatch& batch = slot->batch;
      if (split_ != nullptr) {
        writeTiles(*slot);
      } else if (compressLevel_ >= 0) {
        if (!slot->blocks.empty()) session_.sink().write(slot->blocks.data(), slot->blocks.size());
      } else {
        batch.writeRecords(session_.sink(), false);
      }
      batch.rethrowError();
      totals.add(batch.counts());
      if (hooks_.afterBatch) hooks_.afterBatch(batch, totals);
      if (batch.last()) return totals;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(slot);
      }
      freed_.notify_one();
    }
  }

  RunSession& session_;
  const RunHooks& hooks_;
  const int compressLevel_;
  const TileSplit* split_;
  size_t workers_ = 1;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable freed_;     // a batch went back to free_, or stop
  std::condition_variable queued_;    // a batch was read into queue_, or stop
  std::condition_variable finished_;  // a batch was processed into done_, or stop/failure
  std::deque<Slot*> free_;
  std::deque<Slot*> queue_;
  std::vector<Slot*> done_;  // processed batches by number modulo their count
  std::exception_ptr threadFailure_;
  // Read without the lock by the reader between pairs.
  std::atomic<bool> stop_{false};
};

}  // namespace

ThreadSplit splitThreads(int threads) {
  if (threads < 2) return {1, 1};
  const int workers = 1 + threads / 20;
  return {workers, threads - workers < 2 ? 2 : threads - workers};
}

RunSummary runThreaded(std::ostream& console, const RunSettings& settings,
                       const SinkFactory& openSink, const RunHooks& hooks,
                       const ThreadedRunOptions& options) {
  RunSession session(console, settings, openSink, hooks);
  PairCounts totals;
  {
    Pipeline pipeline(session, hooks, options);
    totals = pipeline.run();
  }
  return session.finish(totals);
}
