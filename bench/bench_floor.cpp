// tessel_bench_floor: the zlib floor of a run.
//
//   tessel_bench_floor READ1.gz READ2.gz [PRODUCED.gz SCRATCH.gz]
//
// Times what any implementation of the run must do with zlib, and nothing
// else: inflating both inputs with gzread through a 16 KiB buffer, and, when
// the run's output PRODUCED.gz is given, deflating the records it holds at
// the default level with one gzwrite per record into SCRATCH.gz (removed
// afterwards). Splitting PRODUCED.gz into records is not timed.
//
// Prints key=value lines: inflate_wall, inflate_cpu, deflate_wall,
// deflate_cpu, floor_wall, floor_cpu (seconds), records, inflated_bytes.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_clock.h"

namespace {

constexpr unsigned kReadBuffer = 16384;

gzFile openOrThrow(const std::string& path, const char* mode) {
  gzFile file = gzopen(path.c_str(), mode);
  if (file == nullptr) throw std::runtime_error("cannot open '" + path + "'");
  return file;
}

// Inflates both inputs in step, 16 KiB at a time from each, as a run's two
// readers do. Returns the number of bytes inflated.
long long inflateInputs(const std::string& read1, const std::string& read2, bench::Stopwatch& watch) {
  static unsigned char buffer[kReadBuffer];
  watch.start();
  gzFile files[2] = {openOrThrow(read1, "rb"), openOrThrow(read2, "rb")};
  bool open[2] = {true, true};
  long long total = 0;
  while (open[0] || open[1]) {
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      const int n = gzread(files[i], buffer, kReadBuffer);
      if (n < 0) throw std::runtime_error("corrupt input");
      if (n == 0) open[i] = false;
      total += n;
    }
  }
  gzclose(files[0]);
  gzclose(files[1]);
  watch.stop();
  return total;
}

// Deflates the records of `produced` into `scratch`, one gzwrite each.
// Records are loaded in large untimed chunks; only zlib's work is timed.
long long deflateRecords(const std::string& produced, const std::string& scratch,
                         bench::Stopwatch& watch) {
  constexpr size_t kChunk = 32u << 20;
  std::vector<char> chunk(kChunk);
  std::vector<size_t> ends;
  gzFile in = openOrThrow(produced, "rb");
  watch.start();
  gzFile out = openOrThrow(scratch, "wb");
  watch.stop();
  size_t filled = 0;
  long long records = 0;
  for (;;) {
    const int n = gzread(in, chunk.data() + filled, static_cast<unsigned>(kChunk - filled));
    if (n < 0) throw std::runtime_error("corrupt output '" + produced + "'");
    filled += static_cast<size_t>(n);
    // Record ends: every fourth line feed.
    ends.clear();
    int lines = 0;
    for (const char* p = chunk.data(); (p = static_cast<const char*>(
                                            std::memchr(p, '\n', chunk.data() + filled - p))) != nullptr;
         ++p) {
      if (++lines % 4 == 0) ends.push_back(static_cast<size_t>(p + 1 - chunk.data()));
    }
    if (ends.empty()) {
      if (n == 0) break;
      if (filled == kChunk) throw std::runtime_error("record longer than the chunk");
      continue;
    }
    watch.start();
    size_t begin = 0;
    for (size_t end : ends) {
      gzwrite(out, chunk.data() + begin, static_cast<unsigned>(end - begin));
      begin = end;
    }
    watch.stop();
    records += static_cast<long long>(ends.size());
    std::memmove(chunk.data(), chunk.data() + begin, filled - begin);
    filled -= begin;
    if (n == 0) break;
  }
  gzclose(in);
  if (filled != 0) throw std::runtime_error("output ends inside a record");
  watch.start();
  const int rc = gzclose(out);
  watch.stop();
  unlink(scratch.c_str());
  if (rc != Z_OK) throw std::runtime_error("cannot write '" + scratch + "'");
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: tessel_bench_floor READ1.gz READ2.gz [PRODUCED.gz SCRATCH.gz]\n");
    return 2;
  }
  try {
    bench::Stopwatch inflate, deflate;
    const long long inflated = inflateInputs(argv[1], argv[2], inflate);
    long long records = 0;
    if (argc == 5) records = deflateRecords(argv[3], argv[4], deflate);
    bench::printFigure("inflate_wall", inflate.wall());
    bench::printFigure("inflate_cpu", inflate.cpu());
    bench::printFigure("deflate_wall", deflate.wall());
    bench::printFigure("deflate_cpu", deflate.cpu());
    bench::printFigure("floor_wall", inflate.wall() + deflate.wall());
    bench::printFigure("floor_cpu", inflate.cpu() + deflate.cpu());
    bench::printFigure("records", records);
    bench::printFigure("inflated_bytes", inflated);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessel_bench_floor: %s\n", e.what());
    return 1;
  }
}
