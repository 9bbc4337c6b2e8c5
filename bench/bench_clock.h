// Wall-clock and process CPU time, and the key=value lines the benchmark
// programs print for bench/run.sh to collect.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace bench {

struct Instant {
  double wall = 0;  // seconds, monotonic clock
  double cpu = 0;   // seconds of CPU used by this process (user + system)
};

inline double secondsOf(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline Instant now() { return {secondsOf(CLOCK_MONOTONIC), secondsOf(CLOCK_PROCESS_CPUTIME_ID)}; }

// Accumulates the time spent between start() and stop() over several spans.
class Stopwatch {
 public:
  void start() { begin_ = now(); }
  void stop() {
    const Instant end = now();
    wall_ += end.wall - begin_.wall;
    cpu_ += end.cpu - begin_.cpu;
  }
  double wall() const { return wall_; }
  double cpu() const { return cpu_; }

 private:
  Instant begin_;
  double wall_ = 0, cpu_ = 0;
};

// Peak resident set size of this process so far, in bytes.
inline long long peakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

inline void printFigure(const char* key, double value) { std::printf("%s=%.6f\n", key, value); }
inline void printFigure(const char* key, long long value) { std::printf("%s=%lld\n", key, value); }

}  // namespace bench
