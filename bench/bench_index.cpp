// tessel_bench_index: the index phase on one matrix, in a child process.
//
//   tessel_bench_index MATRIX.h5
//
// The child runs the index phase (HDF5 read and PositionIndex build, the
// phase's console lines to stderr) and prints its figures; the parent then
// prints the child's peak resident set size as the kernel reports it for the
// finished child. Prints key=value lines: index_wall, index_cpu (seconds),
// cells, keys (distinct codes), index_bytes, base_rss (bytes resident before
// the phase), peak_rss (bytes).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>

#include "bench_clock.h"
#include "demux/index_phase.h"

namespace {

long long residentBytes() {
  long long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%lld %lld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident * sysconf(_SC_PAGESIZE);
}

int runPhase(const char* matrixPath) {
  std::ostringstream console;
  try {
    bench::printFigure("base_rss", residentBytes());
    const bench::Instant begin = bench::now();
    std::unique_ptr<BarcodeMatrix> matrix = loadBarcodeMatrix(console, matrixPath);
    const bench::Instant end = bench::now();
    std::cerr << console.str();
    const long long cells = matrix->file->space().getSimpleExtentNpoints();
    bench::printFigure("index_wall", end.wall - begin.wall);
    bench::printFigure("index_cpu", end.cpu - begin.cpu);
    bench::printFigure("cells", cells);
    bench::printFigure("keys", static_cast<long long>(matrix->index.size()));
    bench::printFigure("index_bytes", static_cast<long long>(matrix->index.memoryBytes()));
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << console.str() << "tessel_bench_index: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessel_bench_index MATRIX.h5\n");
    return 2;
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("tessel_bench_index: fork");
    return 1;
  }
  if (child == 0) _exit(runPhase(argv[1]));
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("tessel_bench_index: wait4");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  bench::printFigure("peak_rss", static_cast<long long>(usage.ru_maxrss) * 1024);
  return 0;
}
