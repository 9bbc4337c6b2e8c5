// The threaded driver against the serial one: the same console text, records,
// counts and hit positions for any number of workers and batches in flight,
// and for every kind of failure the same message and exception type, with
// every thread joined and no output committed.
#include "engine/threaded_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "demux/serial_run.h"
#include "generated_run.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

struct Outcome {
  std::string console, records, error, errorKind;
  bool committed = false;
  std::vector<uint32_t> positions;
  PairCounts counts;
};

// Runs with `workers` threads (0: the serial driver); with `compressLevel`
// 0-9 the workers compress, and the records are those the BGZF blocks the
// sink was given inflate to (zlib's gzread).
Outcome runWith(int workers, RunSettings settings, RunHooks hooks = RunHooks(), size_t inFlight = 0,
                int64_t failAtWrite = 0, int compressLevel = -1) {
  Outcome o;
  settings.collectHitPositions = true;
  std::ostringstream console;
  MemorySink::State sink;
  sink.failAtWrite = failAtWrite;
  auto open = [&] { return std::make_unique<MemorySink>(&sink); };
  auto user = hooks.afterBatch;
  hooks.afterBatch = [&](const PairBatch& batch, const PairCounts& totals) {
    o.positions.insert(o.positions.end(), batch.hitPositions().begin(), batch.hitPositions().end());
    if (user) user(batch, totals);
  };
  const CaughtError caught = catchError([&] {
    if (workers == 0) {
      o.counts = runSerial(console, settings, open, hooks).counts;
    } else {
      ThreadedRunOptions options;
      options.workers = workers;
      options.batchesInFlight = inFlight;
      options.compressLevel = compressLevel;
      o.counts = runThreaded(console, settings, open, hooks, options).counts;
    }
  });
  o.error = caught.message;
  o.errorKind = caught.kind;
  o.console = console.str();
  o.records = sink.records;
  if (compressLevel >= 0 && o.error.empty()) {
    TempDir scratch;
    writeFile(scratch.file("out.gz"), sink.records);
    o.records = readGzip(scratch.file("out.gz"));
  }
  o.committed = sink.committed;
  return o;
}

RunHooks batchesOf(size_t pairs) {
  RunHooks hooks;
  hooks.batchPairs = pairs;
  return hooks;
}

class ThreadedRunTest : public ::testing::Test {
 protected:
  void SetUp() override { args = writeGeneratedRun(dir, 3000); }
  TempDir dir;
  RunArgs args;
};

TEST_F(ThreadedRunTest, EqualsTheSerialRun) {
  const Outcome serial = runWith(0, settingsOf(args));
  ASSERT_EQ(serial.error, "");
  ASSERT_GT(serial.counts.singleErrorHits, 0);
  ASSERT_GT(serial.counts.misses, 0);
  const struct {
    int workers;
    size_t batchPairs, inFlight;
    int compressLevel;  // -1: the sink compresses
  } cases[] = {{1, 4096, 0, -1}, {2, 100, 0, -1}, {8, 37, 0, -1}, {8, 1, 0, -1}, {2, 50, 1, -1},
               {8, 10, 3, -1}, {1, 4096, 0, 6}, {2, 100, 0, 1}, {8, 37, 0, 9}, {8, 1, 0, 0}, {2, 50, 1, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, batches of " + std::to_string(c.batchPairs) +
                 ", " + std::to_string(c.inFlight) + " in flight, level " + std::to_string(c.compressLevel));
    const Outcome o =
        runWith(c.workers, settingsOf(args), batchesOf(c.batchPairs), c.inFlight, 0, c.compressLevel);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.console, serial.console);
    EXPECT_EQ(o.records, serial.records);
    EXPECT_EQ(o.positions, serial.positions);
    EXPECT_EQ(o.counts.cleanHits, serial.counts.cleanHits);
    EXPECT_TRUE(o.committed);
  }
}

TEST_F(ThreadedRunTest, PairLimitsGiveTheSerialRun) {
  for (const int maxReads : {0, -5, 1, 100, 2999, 3000, 3001}) {
    RunArgs a = args;
    a.maxReads = maxReads;
    const Outcome serial = runWith(0, settingsOf(a));
    ASSERT_EQ(serial.error, "");
    const Outcome o = runWith(3, settingsOf(a), batchesOf(100));
    EXPECT_EQ(o.error, "") << maxReads;
    EXPECT_EQ(o.console, serial.console) << maxReads;
    EXPECT_EQ(o.records, serial.records) << maxReads;
  }
}

TEST_F(ThreadedRunTest, LanesEqualTheConcatenatedRun) {
  const Outcome serial = runWith(0, settingsOf(args));
  const std::string read1 = readGzip(args.read1), read2 = readGzip(args.read2);
  const size_t cut1 = read1.find("\n@SIM", read1.size() / 3) + 1;
  const size_t cut2 = read2.find("\n@SIM", read2.size() / 2) + 1;
  RunSettings lanes = settingsOf(args);
  lanes.read1Paths = {dir.file("a_R1.fq.gz"), dir.file("b_R1.fq")};
  lanes.read2Paths = {dir.file("a_R2.fq"), dir.file("b_R2.fq.gz")};
  writeGzip(lanes.read1Paths[0], read1.substr(0, cut1));
  writeFile(lanes.read1Paths[1], read1.substr(cut1));
  writeFile(lanes.read2Paths[0], read2.substr(0, cut2));
  writeGzip(lanes.read2Paths[1], read2.substr(cut2));
  const Outcome o = runWith(4, lanes, batchesOf(64));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.console, serial.console);
  EXPECT_EQ(o.records, serial.records);
}

TEST_F(ThreadedRunTest, EveryFailureIsTheSerialRunsFailure) {
  const std::string read1 = readGzip(args.read1), read2 = readGzip(args.read2);
  // The records' start offsets, to damage the one at a given pair.
  auto recordStart = [](const std::string& text, size_t record) {
    size_t at = 0;
    for (size_t line = 0; line < 4 * record; ++line) at = text.find('\n', at) + 1;
    return at;
  };
  const size_t r1At1700 = recordStart(read1, 1700), r1At2500 = recordStart(read1, 2500);
  const size_t r2At2200 = recordStart(read2, 2200);
  const std::string gz2 = gzipBytes(read2);

  // Each case writes the files it damages; the run is compared at 0 (serial), 1, 2 and 8 workers.
  const struct {
    const char* label;
    std::string read1, read2;  // texts of the plain files written; empty: the generated file
    std::string read2Bytes;    // raw bytes of read 2 when set
    int64_t failAtWrite;       // of the serial run; the threaded runs fail at the batch holding it
    bool cancel;
    std::string kind;
  } cases[] = {
      {"a segment start beyond a short read 1, then a malformed read 1",
       read1.substr(0, r1At1700) + "@short\nACGT\n+\nIIII\n" + read1.substr(r1At1700, r1At2500 - r1At1700) +
           "@bad\nACGT\n+\nIII\n",
       "", "", 0, false, "out_of_range"},
      {"a malformed read 1", read1.substr(0, r1At2500) + "@bad\nACGT\n+\nIII\n", "", "", 0, false, "runtime_error"},
      {"read 2 short", "", read2.substr(0, r2At2200), "", 0, false, "runtime_error"},
      {"read 2 cut inside its gzip data", "", "", gz2.substr(0, gz2.size() * 2 / 3), 0, false, "runtime_error"},
      {"read 2 cut after its last record", "", "", gz2.substr(0, gz2.size() - 4), 0, false, "runtime_error"},
      {"read 2 without quality lines", "",
       [&] {
         std::string fasta;
         for (size_t at = 0; at < read2.size();) {
           const size_t name = read2.find('\n', at), seq = read2.find('\n', name + 1);
           fasta += ">" + read2.substr(at + 1, seq - at);
           at = recordStart(read2.substr(at), 1) + at;
         }
         return fasta;
       }(),
       "", 0, false, "runtime_error"},
      {"the output fails", "", "", "", 200, false, "runtime_error"},
      {"cancelled", "", "", "", 0, true, "interrupted"},
  };
  for (const auto& c : cases) {
    RunArgs a = args;
    if (!c.read1.empty()) {
      a.read1 = dir.file("case_R1.fq");
      writeFile(a.read1, c.read1);
    }
    if (!c.read2.empty() || !c.read2Bytes.empty()) {
      a.read2 = dir.file("case_R2.fq");
      writeFile(a.read2, c.read2.empty() ? c.read2Bytes : c.read2);
    }
    std::atomic<bool> cancel{false};
    RunHooks hooks = batchesOf(100);
    if (c.cancel) {
      hooks.cancel = &cancel;
      hooks.afterBatch = [&](const PairBatch&, const PairCounts&) { cancel = true; };
    }
    // The sink fails at the serial run's 200th record, and at the threaded
    // runs' second write (their second batch).
    const Outcome serial = runWith(0, settingsOf(a), hooks, 0, c.failAtWrite);
    ASSERT_EQ(serial.errorKind, c.kind) << c.label << ": " << serial.error;
    for (const int workers : {1, 2, 8}) {
      for (const int level : {-1, 6}) {
        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(workers) + " workers, level " +
                     std::to_string(level));
        cancel = false;
        const int64_t failAt = c.failAtWrite == 0 ? 0 : 2;
        const Outcome o = runWith(workers, settingsOf(a), hooks, 0, failAt, level);
        EXPECT_EQ(o.errorKind, serial.errorKind);
        EXPECT_EQ(o.error, serial.error);
        EXPECT_EQ(o.console, serial.console);
        EXPECT_FALSE(o.committed);
      }
    }
  }

  // A fault past maxReads never surfaces: the runs stop before it.
  {
    RunArgs a = args;
    a.read1 = dir.file("case_R1.fq");
    writeFile(a.read1, read1.substr(0, r1At2500) + "@bad\nACGT\n+\nIII\n");
    a.maxReads = 2500;
    const Outcome serial = runWith(0, settingsOf(a));
    ASSERT_EQ(serial.error, "");
    for (const int workers : {1, 2, 8}) {
      const Outcome o = runWith(workers, settingsOf(a), batchesOf(7));
      EXPECT_EQ(o.error, "") << workers;
      EXPECT_EQ(o.console, serial.console) << workers;
      EXPECT_EQ(o.records, serial.records) << workers;
    }
  }

  // An unreadable matrix fails before any thread starts.
  RunArgs a = args;
  writeFile(dir.file("bad.h5"), "not HDF5");
  a.matrix = dir.file("bad.h5");
  const Outcome serial = runWith(0, settingsOf(a));
  const Outcome threaded = runWith(8, settingsOf(a));
  EXPECT_NE(serial.error, "");
  EXPECT_EQ(threaded.error, serial.error);
  EXPECT_EQ(threaded.console, serial.console);
}

// Counts the bytes its reader took from the wrapped source.
class CountingSource : public ByteSource {
 public:
  CountingSource(std::unique_ptr<ByteSource> source, std::atomic<uint64_t>* taken)
      : source_(std::move(source)), taken_(taken) {}
  int32_t read(unsigned char* buffer, int32_t capacity) override {
    const int32_t n = source_->read(buffer, capacity);
    if (n > 0) *taken_ += static_cast<uint64_t>(n);
    return n;
  }
  std::string failure() const override { return source_->failure(); }
  uint64_t bytesConsumed() const override { return source_->bytesConsumed(); }

 private:
  std::unique_ptr<ByteSource> source_;
  std::atomic<uint64_t>* taken_;
};

// Its first write stalls, as a full pipe would, and notes how much of the
// input had been read by then.
class StallingSink : public RecordSink {
 public:
  StallingSink(const std::atomic<uint64_t>* taken, uint64_t* takenDuringStall)
      : taken_(taken), takenDuringStall_(takenDuringStall) {}
  void write(const char*, size_t) override {
    if (writes_++ != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *takenDuringStall_ = taken_->load();
  }
  void commit() override {}
  uint64_t bytesWritten() const override { return 0; }

 private:
  const std::atomic<uint64_t>* taken_;
  uint64_t* takenDuringStall_;
  int writes_ = 0;
};

TEST_F(ThreadedRunTest, AStalledSinkStopsTheReaderAfterTheBatchesInFlight) {
  // Read 1 and read 2 as plain text: what the reader takes is what it read.
  RunArgs a = args;
  a.read1 = dir.file("plain_R1.fq");
  a.read2 = dir.file("plain_R2.fq");
  writeFile(a.read1, readGzip(args.read1));
  writeFile(a.read2, readGzip(args.read2));
  const uint64_t inputSize = readFile(a.read1).size() + readFile(a.read2).size();

  std::atomic<uint64_t> taken{0};
  uint64_t takenDuringStall = 0;
  RunHooks hooks = batchesOf(10);
  hooks.wrapInput = [&](std::unique_ptr<ByteSource> source) -> std::unique_ptr<ByteSource> {
    return std::make_unique<CountingSource>(std::move(source), &taken);
  };
  ThreadedRunOptions options;
  options.workers = 2;
  options.batchesInFlight = 4;
  std::ostringstream console;
  const RunSummary summary = runThreaded(
      console, settingsOf(a), [&] { return std::make_unique<StallingSink>(&taken, &takenDuringStall); },
      hooks, options);
  EXPECT_EQ(summary.counts.totalReads, 3000);
  EXPECT_EQ(taken.load(), inputSize);
  // Four batches of ten pairs (about 3 kB each) and the readers' blocks of
  // 16 kB: far below the 900 kB of the input.
  EXPECT_LT(takenDuringStall, 64u * 1024) << "of " << inputSize;
}

TEST(SplitThreads, WorkersAndCompressorsUseTheThreadsGiven) {
  for (int threads = 1; threads <= 64; ++threads) {
    const ThreadSplit split = splitThreads(threads);
    EXPECT_GE(split.workers, 1);
    EXPECT_GE(split.compressors, 1);
    if (threads > 2) {
      EXPECT_EQ(split.workers + split.compressors, threads);
    }
    if (threads > 1) EXPECT_GE(split.compressors, 2);
    EXPECT_GE(split.compressors, split.workers);
  }
}

}  // namespace
