// tessel_bench_run: one demultiplexing run, timed, without R.
//
//   tessel_bench_run READ1 READ2 MATRIX OUT MAX_READS
//
// Runs RunDemultiplex with the benchmark layout (barcode of 16 at 0, tag of
// 10 at 16, divisor 1), sends its console text to stderr and prints
// key=value lines: run_wall, run_cpu (seconds), peak_rss (bytes).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>

#include "bench_clock.h"
#include "demux/run_demultiplex.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tessel_bench_run READ1 READ2 MATRIX OUT MAX_READS\n");
    return 2;
  }
  std::ostringstream console;
  try {
    const bench::Instant begin = bench::now();
    RunDemultiplex(console, argv[1], argv[2], argv[3], argv[4], std::atoi(argv[5]), 0, 16, 16, 10, 1);
    const bench::Instant end = bench::now();
    std::cerr << console.str();
    bench::printFigure("run_wall", end.wall - begin.wall);
    bench::printFigure("run_cpu", end.cpu - begin.cpu);
    bench::printFigure("peak_rss", bench::peakRssBytes());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << console.str() << "tessel_bench_run: " << e.what() << "\n";
    return 1;
  }
}
