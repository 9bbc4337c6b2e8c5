// Memory of the `tessel` program when its output is read slowly: the output
// goes to a FIFO drained at a fixed rate while the program runs on all
// threads. However far the input runs ahead of the reader, the program may
// hold only its bounded queues, so its peak resident memory must not grow
// with the input: a run over three times the pairs may use no more memory
// than a fraction of its extra output.
//
// TESSEL_SLOW_CONSUMER_RATE (bytes per second, default 4 MB/s),
// TESSEL_SLOW_CONSUMER_PAIRS (pairs of the smaller run, default 40000) and
// TESSEL_SLOW_CONSUMER_THREADS (default: all) change the run; the figures are
// printed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "process_support.h"
#include "run_test_support.h"
#include "demux/barcode_codec.h"

using namespace testing_support;

namespace {

long environmentNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

// The decompressed content of gzip members in memory; empty when damaged.
std::string gunzip(const std::string& bytes, bool* ok) {
  std::string out;
  z_stream stream{};
  inflateInit2(&stream, 15 + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  char chunk[1 << 16];
  int status = Z_OK;
  while (stream.avail_in > 0 || status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      inflateReset(&stream);
      status = Z_OK;
    } else if (status != Z_OK) {
      break;
    }
  }
  *ok = status == Z_STREAM_END;
  inflateEnd(&stream);
  return out;
}

// Reads `fifo` (opened for reading and writing, so that it never reports an
// end while the program has not opened it yet) at `rate` bytes per second
// until the program `pid` has exited and nothing is left.
std::string drainSlowly(int fifo, pid_t pid, double rate) {
  std::string received;
  const auto start = std::chrono::steady_clock::now();
  std::vector<char> chunk(1 << 15);
  for (;;) {
    pollfd p = {fifo, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(fifo, chunk.data(), chunk.size());
      if (n > 0) {
        received.append(chunk.data(), static_cast<size_t>(n));
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(received.size() / rate)));
        continue;
      }
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      pollfd q = {fifo, POLLIN, 0};
      if (poll(&q, 1, 0) <= 0) return received;
    }
  }
}

struct SlowRun {
  ProcessResult process;
  size_t compressedBytes = 0;
  std::string output;  // decompressed
  bool outputComplete = false;
};

class SlowConsumerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
  }

  // A 64 x 64 matrix and `pairs` pairs whose read 2 are 150 random bases with
  // random qualities (output that compresses little); 8 in 10 are hits.
  void writeInputs(int pairs) {
    std::mt19937 random(5);
    auto bases = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += "ACGT"[random() & 3];
      return s;
    };
    std::vector<std::string> barcodes;
    std::vector<uint32_t> cells;
    while (barcodes.size() < 64 * 64) {
      barcodes.push_back(bases(14));
      cells.push_back(seq_to_int(barcodes.back()));
    }
    writeMatrix(dir.file("m.h5"), {64, 64, 1}, cells);
    std::string r1, r2;
    for (int i = 0; i < pairs; ++i) {
      const std::string name = "@p" + std::to_string(i);
      const std::string seq1 = (random() % 10 < 8 ? barcodes[random() % barcodes.size()] : bases(14)) + bases(14);
      r1 += name + "\n" + seq1 + "\n+\n" + std::string(seq1.size(), 'F') + "\n";
      std::string qual;
      for (int k = 0; k < 150; ++k) qual += static_cast<char>('#' + random() % 40);
      r2 += name + "\n" + bases(150) + "\n+\n" + qual + "\n";
    }
    writeFile(dir.file("r1.fq.gz"), gzipBytes(r1, Z_BEST_SPEED));
    writeFile(dir.file("r2.fq.gz"), gzipBytes(r2, Z_BEST_SPEED));
  }

  SlowRun run(int64_t pairs, double rate) {
    const std::string fifo = dir.file("out.fifo");
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the FIFO");
    SlowRun r;
    std::string compressed;
    const long threads = environmentNumber("TESSEL_SLOW_CONSUMER_THREADS", usableCores());
    r.process = runProcess({tesselBinary(), "demux", "--read1", dir.file("r1.fq.gz"), "--read2",
                            dir.file("r2.fq.gz"), "--matrix", dir.file("m.h5"), "--out", fifo,
                            "--barcode", "0:14", "--tag", "14:8", "--max-reads", std::to_string(pairs),
                            "--threads", std::to_string(threads), "--no-progress"},
                           600, [&](pid_t pid) { compressed = drainSlowly(fd, pid, rate); });
    close(fd);
    r.compressedBytes = compressed.size();
    r.output = gunzip(compressed, &r.outputComplete);
    std::printf("slow consumer: %ld threads, %lld pairs, %zu output bytes at %.1f MB/s: %.1f s, peak RSS %.1f MB\n",
                threads, static_cast<long long>(pairs), compressed.size(), rate / 1e6, r.process.seconds,
                r.process.peakResidentKb / 1024.0);
    return r;
  }

  TempDir dir;
};

// The number after `label` in the program's report.
int64_t reported(const std::string& console, const std::string& label) {
  const size_t at = console.find(label);
  return at == std::string::npos ? -1 : std::atoll(console.c_str() + at + label.size());
}

int64_t recordCount(const std::string& fastqText) {
  int64_t lines = 0;
  for (char c : fastqText) lines += c == '\n';
  return lines / 4;
}

TEST_F(SlowConsumerTest, PeakMemoryDoesNotGrowWithTheInput) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's own memory grows with the work done: measured in plain builds only";
#endif
  const double rate = static_cast<double>(environmentNumber("TESSEL_SLOW_CONSUMER_RATE", 4000000));
  const int64_t pairs = environmentNumber("TESSEL_SLOW_CONSUMER_PAIRS", 40000);
  writeInputs(static_cast<int>(3 * pairs));

  SlowRun small = run(pairs, rate);
  SlowRun large = run(3 * pairs, rate);
  for (const SlowRun* r : {&small, &large}) {
    ASSERT_FALSE(r->process.timedOut) << describe(r->process);
    ASSERT_EQ(r->process.exitStatus, 0) << describe(r->process);
    EXPECT_TRUE(r->outputComplete);
    EXPECT_EQ(recordCount(r->output), reported(r->process.err, "Total hits: ")) << r->process.err;
  }
  EXPECT_EQ(reported(large.process.err, "Total number of reads: "), 3 * pairs);
  // Holding the extra output in memory would add at least its compressed size.
  const double extraOutputKb = static_cast<double>(large.compressedBytes - small.compressedBytes) / 1024;
  EXPECT_LT(large.process.peakResidentKb - small.process.peakResidentKb, extraOutputKb / 3)
      << "peak RSS " << small.process.peakResidentKb << " kB for " << pairs << " pairs, "
      << large.process.peakResidentKb << " kB for " << 3 * pairs << " pairs";
}

// The reader of the output going away during the run: the program's next
// write fails (EPIPE, SIGPIPE being ignored), and the run ends with that
// error at every thread count, without hanging on its full queues.
TEST_F(SlowConsumerTest, ReaderGoingAwayEndsTheRun) {
  writeInputs(60000);
  const std::string fifo = dir.file("out.fifo");
  for (int threads : {1, 4, usableCores()}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened without waiting for the program; poll() reports its data, or
    // its end once it had opened the FIFO.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    size_t received = 0;
    const ProcessResult r = runProcess(
        {tesselBinary(), "demux", "--read1", dir.file("r1.fq.gz"), "--read2", dir.file("r2.fq.gz"), "--matrix",
         dir.file("m.h5"), "--out", fifo, "--barcode", "0:14", "--tag", "14:8", "--threads",
         std::to_string(threads), "--no-progress"},
        60, [&](pid_t pid) {
          std::vector<char> chunk(1 << 16);
          while (received < (1u << 18)) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
              const ssize_t n = read(fd, chunk.data(), chunk.size());
              if (n <= 0) break;
              received += static_cast<size_t>(n);
            } else {
              siginfo_t info{};
              if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == pid) {
                break;
              }
            }
          }
          close(fd);
        });
    ASSERT_FALSE(r.timedOut) << describe(r);
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_EQ(r.exitStatus, 1) << describe(r);
    EXPECT_GE(received, 1u << 18) << describe(r);
    const std::string errorLine = "tessel: cannot write output file '" + fifo + "': Broken pipe\n";
    EXPECT_TRUE(r.err.size() >= errorLine.size() && r.err.substr(r.err.size() - errorLine.size()) == errorLine)
        << r.err;
    EXPECT_EQ(r.err.find("\n["), std::string::npos) << "a library's log line:\n" << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.h5", "out.fifo", "r1.fq.gz", "r2.fq.gz"}));
  }
}

}  // namespace
