#include "engine/cell_count_pass.h"

#include <condition_variable>
#include <deque>
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "demux/barcode_codec.h"
#include "demux/input_file.h"
#include "demux/molecule_set.h"
#include "demux/run_hooks.h"
#include "engine/molecule_collector.h"
#include "engine/threaded_source.h"

namespace {

constexpr size_t kChunkCodes = 16384;

// One record's barcode code and, when the pass gathers molecules and the
// UMI is all A, C, G and T, its UMI's code.
struct ReadCodes {
  uint32_t code;
  uint32_t umi;
  bool hasUmi;
};
using Chunk = std::vector<ReadCodes>;

// A counting thread's gathered keys, carried into the collector when full.
struct KeyBuffer {
  MoleculeCollector* collector = nullptr;
  size_t capacity = 0;
  std::vector<uint64_t> keys;
  void push(uint64_t key) {
    keys.push_back(key);
    if (keys.size() >= capacity) collector->add(keys);
  }
};

// Counts one chunk of codes into `counts`; `atomically` when other threads
// count into the same cells.
uint64_t countChunk(const PositionIndex& index, const Chunk& codes, uint32_t* counts, const CellCounts& shape,
                    bool atomically, KeyBuffer* molecules) {
  uint64_t exact = 0;
  constexpr size_t kAhead = 8;
  PositionIndex::Probe probes[kAhead];
  const size_t n = codes.size();
  for (size_t i = 0; i < n && i < kAhead; ++i) {
    probes[i] = index.probe(codes[i].code);
    index.prefetch(probes[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    const PositionIndex::Probe probe = probes[i % kAhead];
    if (i + kAhead < n) {
      probes[i % kAhead] = index.probe(codes[i + kAhead].code);
      index.prefetch(probes[i % kAhead]);
    }
    uint32_t value = 0;
    if (!index.find(probe, &value) || value == PositionIndex::kAmbiguous) continue;
    ++exact;
    const uint64_t cellNumber = shape.cellOf(value);
    if (molecules != nullptr && codes[i].hasUmi) molecules->push(MoleculeSet::key(cellNumber, codes[i].umi));
    uint32_t* cell = counts + cellNumber;
    if (!atomically) {
      if (*cell != CellCounts::kMaxCount) ++*cell;
      continue;
    }
    uint32_t old = __atomic_load_n(cell, __ATOMIC_RELAXED);
    while (old != CellCounts::kMaxCount &&
           !__atomic_compare_exchange_n(cell, &old, old + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
  }
  return exact;
}

// Chunks of codes from the reading thread to the counting threads.
class ChunkQueue {
 public:
  explicit ChunkQueue(size_t capacity) : capacity_(capacity) {}
  void push(Chunk chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
    if (closed_) return;
    queue_.push_back(std::move(chunk));
    notEmpty_.notify_one();
  }
  bool pop(Chunk& chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    chunk = std::move(queue_.front());
    queue_.pop_front();
    notFull_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<Chunk> queue_;
  size_t capacity_;
  bool closed_ = false;
};

// Reads the lanes' barcodes in order, handing them on in chunks. Returns
// the records read.
InputFile::SourceWrapper sourceWrapper(const CellCountPass& pass) {
  InputFile::SourceWrapper wrap;
  if (pass.threads > 1) {
    wrap = [](std::unique_ptr<ByteSource> source) -> std::unique_ptr<ByteSource> {
      return std::make_unique<ThreadedSource>(std::move(source));
    };
  }
  return wrap;
}

// Reads one lane's barcodes, at most `limit` records, handing them on in
// chunks. Returns the records read.
template <typename Hand>
int64_t readLane(const CellCountPass& pass, const std::string& path, int64_t limit, Hand&& hand) {
  Chunk chunk;
  chunk.reserve(kChunkCodes);
  const bool umis = pass.tag.length != 0;
  InputFile file("read 1", path.c_str(), sourceWrapper(pass));
  file.createReader();
  int64_t inFile = 0;
  while (inFile < limit && file.next(static_cast<int32_t>(inFile + 1))) {
    ++inFile;
    const ByteString& seq = file.record().seq;
    const std::string_view sequence(seq.data == nullptr ? "" : seq.data, seq.length);
    // Cut as the worker stage cuts it (clipped at the read's end); a start
    // beyond the read is the run's error, not counted here.
    if (static_cast<uint64_t>(static_cast<uint32_t>(pass.barcode.start)) > sequence.size()) continue;
    const std::string_view barcode = extractSegment(sequence, pass.barcode);
    ReadCodes codes{barcodeCode(barcode.data(), barcode.size()), 0, false};
    // A UMI beyond the read is none (the run refuses such a record).
    if (umis && static_cast<uint64_t>(static_cast<uint32_t>(pass.tag.start)) <= sequence.size()) {
      codes.hasUmi = MoleculeSet::umiCode(extractSegment(sequence, pass.tag), &codes.umi);
    }
    chunk.push_back(codes);
    if (chunk.size() == kChunkCodes) {
      if (pass.cancel != nullptr && pass.cancel->load()) throw RunInterrupted();
      hand(std::move(chunk));
      chunk = Chunk();
      chunk.reserve(kChunkCodes);
    }
  }
  file.destroyReader();
  file.close();
  if (!chunk.empty()) hand(std::move(chunk));
  return inFile;
}

// Reads the lanes' barcodes in order, handing them on in chunks. Returns
// the records read.
template <typename Hand>
int64_t readCodes(const CellCountPass& pass, Hand&& hand) {
  int64_t records = 0;
  for (const std::string& path : pass.read1Paths) {
    if (records >= pass.maxReads) break;
    records += readLane(pass, path, pass.maxReads - records, hand);
  }
  return records;
}

// Reads several lanes at once, `readers` threads taking the lanes in turn
// (a pass without --max-reads: its counts are sums, so the lanes' order does
// not matter). A failing lane is reported as the sequential pass would: the
// first lane, in order, that failed. Returns the records read.
template <typename Hand>
int64_t readLanesAtOnce(const CellCountPass& pass, size_t readers, Hand&& hand) {
  const size_t lanes = pass.read1Paths.size();
  std::vector<int64_t> records(lanes, 0);
  std::vector<std::exception_ptr> errors(lanes);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  auto work = [&] {
    for (size_t lane; !failed.load() && (lane = next.fetch_add(1)) < lanes;) {
      try {
        records[lane] = readLane(pass, pass.read1Paths[lane], INT64_MAX, hand);
      } catch (...) {
        errors[lane] = std::current_exception();
        failed.store(true);
      }
    }
  };
  try {
    for (size_t r = 1; r < readers; ++r) threads.emplace_back(work);
  } catch (...) {
    failed.store(true);
    for (std::thread& t : threads) t.join();
    throw;
  }
  work();
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  int64_t total = 0;
  for (const int64_t n : records) total += n;
  return total;
}

}  // namespace

void countExactReads(const PositionIndex& index, const CellCountPass& pass, CellCounts& counts,
                     std::vector<uint64_t>* molecules) {
  uint32_t* cells = counts.data();
  const bool gather = molecules != nullptr && pass.tag.length != 0;
  MoleculeCollector collector;
  auto gathered = [&] {
    if (gather) *molecules = collector.finish();
  };
  if (pass.threads <= 1) {
    uint64_t exact = 0;
    KeyBuffer keys{&collector, pass.moleculeBufferKeys, {}};
    const int64_t records = readCodes(pass, [&](Chunk chunk) {
      exact += countChunk(index, chunk, cells, counts, false, gather ? &keys : nullptr);
    });
    collector.add(keys.keys);
    gathered();
    counts.exactReads += exact;
    counts.pairsRead += static_cast<uint64_t>(records);
    return;
  }
  // Lanes parsed at once when the pass reads them whole: a reader for every
  // four threads, at most one a lane; the other threads count.
  const size_t readers = pass.maxReads == INT64_MAX
                             ? std::min(pass.read1Paths.size(), static_cast<size_t>(pass.threads + 3) / 4)
                             : 1;
  const size_t workers = std::max<size_t>(1, static_cast<size_t>(pass.threads) - std::max<size_t>(readers, 1));
  ChunkQueue queue(2 * workers + 2);
  std::vector<uint64_t> exact(workers, 0);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  auto joinAll = [&] {
    queue.close();
    for (std::thread& t : threads) t.join();
  };
  std::mutex errorMutex;
  std::exception_ptr error;
  int64_t records = 0;
  try {
    for (size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        try {
          KeyBuffer keys{&collector, pass.moleculeBufferKeys, {}};
          Chunk chunk;
          while (queue.pop(chunk)) exact[w] += countChunk(index, chunk, cells, counts, true, gather ? &keys : nullptr);
          collector.add(keys.keys);
        } catch (...) {
          // Out of memory gathering keys: the pass fails once its reading ends.
          std::lock_guard<std::mutex> lock(errorMutex);
          if (!error) error = std::current_exception();
          queue.close();
        }
      });
    }
    auto hand = [&](Chunk chunk) { queue.push(std::move(chunk)); };
    records = readers > 1 ? readLanesAtOnce(pass, readers, hand) : readCodes(pass, hand);
  } catch (...) {
    joinAll();
    throw;
  }
  joinAll();
  if (error) std::rethrow_exception(error);
  gathered();
  for (const uint64_t e : exact) counts.exactReads += e;
  counts.pairsRead += static_cast<uint64_t>(records);
}
