// tessel_bench_child: runs one command and measures it as the kernel saw it.
//
//   tessel_bench_child FIGURES COMMAND [ARG...]
//
// Starts COMMAND (looked up in PATH) with this process's standard streams,
// waits for it, and writes key=value lines into the file FIGURES: wall
// (seconds from the start to the end of the child), cpu (user and system
// seconds of the child and of every thread it ran), peak_rss (the child's
// peak resident set size, bytes). Exits 0 when the command exited 0; else
// says on stderr how it ended and exits 1, writing no figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench_clock.h"

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tessel_bench_child FIGURES COMMAND [ARG...]\n");
    return 2;
  }
  std::fflush(nullptr);
  const bench::Instant begin = bench::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("tessel_bench_child: fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "tessel_bench_child: cannot run '%s': %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t waited;
  while ((waited = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  const bench::Instant end = bench::now();
  if (waited != child) {
    std::perror("tessel_bench_child: wait4");
    return 1;
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "tessel_bench_child: '%s' was killed by signal %d\n", argv[2], WTERMSIG(status));
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tessel_bench_child: '%s' exited with status %d\n", argv[2], WEXITSTATUS(status));
    return 1;
  }
  std::FILE* figures = std::fopen(argv[1], "w");
  if (figures == nullptr) {
    std::fprintf(stderr, "tessel_bench_child: cannot write '%s': %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::fprintf(figures, "wall=%.6f\ncpu=%.6f\npeak_rss=%lld\n", end.wall - begin.wall,
               seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<long long>(usage.ru_maxrss) * 1024);
  if (std::fclose(figures) != 0) {
    std::fprintf(stderr, "tessel_bench_child: cannot write '%s'\n", argv[1]);
    return 1;
  }
  return 0;
}
