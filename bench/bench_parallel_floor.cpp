// tessel_bench_parallel_floor: the floor of a threaded run.
//
//   tessel_bench_parallel_floor READ1.gz READ2.gz PRODUCED.gz SCRATCH.gz THREADS LEVEL
//
// Times the compression work any threaded run must do, and nothing else:
// inflating read 1 and read 2 with the core's gzip source, each on a thread
// of its own and in the reader's buffer size, while the
// records the run writes (the content of PRODUCED.gz, loaded into memory
// first, untimed) are compressed by the program's own BGZF sink (htslib's
// thread pool of THREADS threads) at LEVEL into SCRATCH.gz (removed
// afterwards), written in the chunks a run's batches hand it. It measures the
// two parts alone and then both at once, the floor:
//   inflate_wall, inflate_cpu      both inputs inflated, no output
//   read1_wall, read2_wall         each input's inflating thread alone
//   compress_wall, compress_cpu    the records compressed, no input
//   floor_wall, floor_cpu          both parts at once, wall of the whole
// in seconds (cpu: every thread of the process), and records (lines / 4),
// produced_bytes, compressed_bytes, as key=value lines.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "engine/bgzf_output.h"
#include "seqio/gzip_file_source.h"
#include "seqio/sequence_stream.h"

namespace {

constexpr size_t kWriteChunk = 4u << 20;

// Inflates the whole file at `path` through the core's GzipFileSource,
// kSequenceBufferSize bytes at a time, as the run's reader takes its input.
// Returns the bytes inflated; throws std::runtime_error naming the file on
// failure.
long long inflateFile(const std::string& path) {
  std::string error;
  std::unique_ptr<GzipFileSource> source = GzipFileSource::open(path, error);
  if (source == nullptr) throw std::runtime_error("cannot open '" + path + "': " + error);
  std::vector<unsigned char> buffer(kSequenceBufferSize);
  long long total = 0;
  int32_t n;
  while ((n = source->read(buffer.data(), kSequenceBufferSize)) > 0) total += n;
  if (n < 0) throw std::runtime_error("cannot inflate '" + path + "': " + source->failure());
  return total;
}

// Inflates the two inputs, each on a thread of its own, and stores each
// thread's wall seconds. Rethrows the first failure after both ended.
void inflateBoth(const std::string paths[2], double walls[2]) {
  std::exception_ptr errors[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      try {
        const double begin = bench::now().wall;
        inflateFile(paths[i]);
        walls[i] = bench::now().wall - begin;
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// The decompressed content of the gzip file at `path`.
std::string loadContent(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open '" + path + "'");
  std::string content;
  std::vector<char> buffer(kWriteChunk);
  int n;
  while ((n = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) content.append(buffer.data(), n);
  gzclose(file);
  if (n < 0) throw std::runtime_error("cannot inflate '" + path + "'");
  return content;
}

// Writes `content` through the program's BGZF sink at `level` on `threads`
// threads into `path`, kWriteChunk bytes per call. Returns the file's size;
// throws the sink's std::runtime_error on failure.
long long compressContent(const std::string& content, const std::string& path, int threads, int level) {
  BgzfOutput out(path.c_str(), level, threads);
  for (size_t at = 0; at < content.size(); at += kWriteChunk) {
    out.write(content.data() + at, std::min(kWriteChunk, content.size() - at));
  }
  out.commit();
  return static_cast<long long>(out.bytesWritten());
}

int parseNumber(const char* text, int low, int high, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) {
    throw std::runtime_error(std::string("bad ") + what + ": " + text);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: tessel_bench_parallel_floor READ1.gz READ2.gz PRODUCED.gz SCRATCH.gz THREADS LEVEL\n");
    return 2;
  }
  try {
    const std::string inputs[2] = {argv[1], argv[2]};
    const std::string scratch = argv[4];
    const int threads = parseNumber(argv[5], 1, 1024, "thread count");
    const int level = parseNumber(argv[6], 0, 9, "level");
    const std::string content = loadContent(argv[3]);
    const long long records = std::count(content.begin(), content.end(), '\n') / 4;

    double walls[2] = {0, 0};
    bench::Stopwatch inflate;
    inflate.start();
    inflateBoth(inputs, walls);
    inflate.stop();

    bench::Stopwatch compress;
    compress.start();
    const long long compressed = compressContent(content, scratch, threads, level);
    compress.stop();
    unlink(scratch.c_str());

    double ignored[2];
    bench::Stopwatch both;
    both.start();
    std::exception_ptr inflateError;
    std::thread inflater([&] {
      try {
        inflateBoth(inputs, ignored);
      } catch (...) {
        inflateError = std::current_exception();
      }
    });
    std::exception_ptr compressError;
    try {
      compressContent(content, scratch, threads, level);
    } catch (...) {
      compressError = std::current_exception();
    }
    inflater.join();
    both.stop();
    unlink(scratch.c_str());
    if (inflateError) std::rethrow_exception(inflateError);
    if (compressError) std::rethrow_exception(compressError);

    bench::printFigure("inflate_wall", inflate.wall());
    bench::printFigure("inflate_cpu", inflate.cpu());
    bench::printFigure("read1_wall", walls[0]);
    bench::printFigure("read2_wall", walls[1]);
    bench::printFigure("compress_wall", compress.wall());
    bench::printFigure("compress_cpu", compress.cpu());
    bench::printFigure("floor_wall", both.wall());
    bench::printFigure("floor_cpu", both.cpu());
    bench::printFigure("records", records);
    bench::printFigure("produced_bytes", static_cast<long long>(content.size()));
    bench::printFigure("compressed_bytes", compressed);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessel_bench_parallel_floor: %s\n", e.what());
    return 1;
  }
}
