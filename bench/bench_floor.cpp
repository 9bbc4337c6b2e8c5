// tessel_bench_floor: the zlib floor of a run.
//
//   tessel_bench_floor READ1.gz READ2.gz [PRODUCED.gz SCRATCH.gz]
//
// Times what any implementation of the run must do with zlib, and nothing
// else. First both inputs are inflated with gzread through a 16 KiB buffer
// (the inflate-only floor). Then, when the run's output PRODUCED.gz is given,
// the run's zlib work is done in the run's order: the records it holds are
// deflated at the default level with one gzwrite each into SCRATCH.gz
// (removed afterwards) while both inputs are inflated again alongside, so
// that the two compete for the caches as they do in a run. Splitting
// PRODUCED.gz into records is not timed.
//
// Prints key=value lines: inflate_wall, inflate_cpu (the inflate-only
// floor), floor_wall, floor_cpu (the floor of the run: the interleaved work
// with PRODUCED.gz, else the inflate-only floor), in seconds; records;
// inflated_bytes.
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
long long inflateInputs(const std::string& read1, const std::string& read2, long long sizes[2],
                        bench::Stopwatch& watch) {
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
      sizes[i] += n;
    }
  }
  gzclose(files[0]);
  gzclose(files[1]);
  watch.stop();
  return total;
}

// The 4-line records of a gzip file, loaded in large chunks.
class RecordChunks {
 public:
  explicit RecordChunks(const std::string& path) : path_(path), in_(openOrThrow(path, "rb")) {}
  ~RecordChunks() { gzclose(in_); }

  // Loads the next chunk of whole records; false at the end of the file.
  bool next() {
    std::memmove(chunk_.data(), chunk_.data() + used_, filled_ - used_);
    filled_ -= used_;
    used_ = 0;
    ends_.clear();
    while (ends_.empty()) {
      const int n = gzread(in_, chunk_.data() + filled_, static_cast<unsigned>(kChunk - filled_));
      if (n < 0) throw std::runtime_error("corrupt output '" + path_ + "'");
      filled_ += static_cast<size_t>(n);
      int lines = 0;
      for (const char* p = chunk_.data();
           (p = static_cast<const char*>(std::memchr(p, '\n', chunk_.data() + filled_ - p))) != nullptr; ++p) {
        if (++lines % 4 == 0) ends_.push_back(static_cast<size_t>(p + 1 - chunk_.data()));
      }
      if (n == 0) break;
      if (ends_.empty() && filled_ == kChunk) throw std::runtime_error("record longer than the chunk");
    }
    if (ends_.empty() && filled_ != 0) throw std::runtime_error("output '" + path_ + "' ends inside a record");
    used_ = ends_.empty() ? 0 : ends_.back();
    return !ends_.empty();
  }
  const char* data() const { return chunk_.data(); }
  const std::vector<size_t>& ends() const { return ends_; }

 private:
  static constexpr size_t kChunk = 32u << 20;
  std::string path_;
  gzFile in_;
  std::vector<char> chunk_ = std::vector<char>(kChunk);
  size_t filled_ = 0, used_ = 0;
  std::vector<size_t> ends_;
};

long long countRecords(const std::string& path) {
  RecordChunks chunks(path);
  long long records = 0;
  while (chunks.next()) records += static_cast<long long>(chunks.ends().size());
  return records;
}

// The zlib work of a run in the run's own order: the records of `produced`
// deflated one gzwrite each into `scratch`, while both inputs are inflated
// 16 KiB at a time, each at the pace that ends it with the last record (the
// run reads its inputs as it writes). `inputBytes` are the inputs' inflated
// sizes. Loading the records is not timed.
long long interleavedFloor(const std::string& read1, const std::string& read2, const long long inputBytes[2],
                           const std::string& produced, const std::string& scratch, bench::Stopwatch& watch) {
  static unsigned char buffer[kReadBuffer];
  const long long total = countRecords(produced);
  RecordChunks chunks(produced);
  watch.start();
  gzFile inputs[2] = {openOrThrow(read1, "rb"), openOrThrow(read2, "rb")};
  gzFile out = openOrThrow(scratch, "wb");
  long long inflated[2] = {0, 0};
  long long written = 0;
  auto inflateUpTo = [&](long long done) {
    for (int i = 0; i < 2; ++i) {
      const long long target = total == 0 ? inputBytes[i] : inputBytes[i] * done / total;
      while (inflated[i] < target) {
        const int n = gzread(inputs[i], buffer, kReadBuffer);
        if (n < 0) throw std::runtime_error("corrupt input");
        if (n == 0) break;
        inflated[i] += n;
      }
    }
  };
  watch.stop();
  while (chunks.next()) {
    watch.start();
    size_t begin = 0;
    for (size_t end : chunks.ends()) {
      gzwrite(out, chunks.data() + begin, static_cast<unsigned>(end - begin));
      begin = end;
      inflateUpTo(++written);
    }
    watch.stop();
  }
  watch.start();
  inflateUpTo(total);
  // Whatever the sizes said, read both inputs to their ends.
  for (int i = 0; i < 2; ++i) {
    while (gzread(inputs[i], buffer, kReadBuffer) > 0) {
    }
    gzclose(inputs[i]);
  }
  const int rc = gzclose(out);
  watch.stop();
  unlink(scratch.c_str());
  if (rc != Z_OK) throw std::runtime_error("cannot write '" + scratch + "'");
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: tessel_bench_floor READ1.gz READ2.gz [PRODUCED.gz SCRATCH.gz]\n");
    return 2;
  }
  try {
    bench::Stopwatch inflate, together;
    long long sizes[2] = {0, 0};
    const long long inflated = inflateInputs(argv[1], argv[2], sizes, inflate);
    long long records = 0;
    if (argc == 5) records = interleavedFloor(argv[1], argv[2], sizes, argv[3], argv[4], together);
    const bench::Stopwatch& floor = argc == 5 ? together : inflate;
    bench::printFigure("inflate_wall", inflate.wall());
    bench::printFigure("inflate_cpu", inflate.cpu());
    bench::printFigure("floor_wall", floor.wall());
    bench::printFigure("floor_cpu", floor.cpu());
    bench::printFigure("records", records);
    bench::printFigure("inflated_bytes", inflated);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessel_bench_floor: %s\n", e.what());
    return 1;
  }
}
