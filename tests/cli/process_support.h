// Runs of the built `tessel` binary as a child process, under a watchdog:
// its standard output and error captured, its exit status and peak memory.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  bool timedOut = false;    // the watchdog killed it
  int exitStatus = -1;      // when it exited
  int signal = 0;           // when a signal ended it
  std::string out, err;     // what it wrote on standard output and error
  long peakResidentKb = 0;  // its peak resident set, sampled every 20 ms (VmHWM)
  double seconds = 0;       // wall time from start to exit
};

// Starts `argv` (argv[0] a path) with standard input from /dev/null, no
// signal blocked and every signal's action the default, and waits for it to
// exit. A child still running after `timeoutSeconds` is
// killed with SIGKILL and reported as timed out. `whileRunning`, when given,
// is called once with the child's pid right after the start, on the calling
// thread, while the child's output is drained on another; the wait begins
// when it returns (if it throws, the child is killed and the exception
// raised again once the child was reaped). Throws std::runtime_error when the
// child cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::function<void(pid_t)>& whileRunning = {});

// The path of the built `tessel` binary; empty when it is not built.
std::string tesselBinary();

// The number of processors this process may run on.
int usableCores();

// Threads of this process now (entries of /proc/self/task).
int threadCount();

// A readable account of a result for test failure messages.
std::string describe(const ProcessResult& r);

}  // namespace testing_support
