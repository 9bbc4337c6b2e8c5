#include "process_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Reads both pipes until each reports its end.
void drain(int outFd, int errFd, std::string* out, std::string* err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open = 2;
  char chunk[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
}

// VmHWM of /proc/<pid>/status, in kB; 0 once the process has released its
// memory (or when it cannot be read).
long residentHighWaterKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void closeEnd(int i) {
    close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::function<void(pid_t)>& whileRunning) {
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child starts as from a shell: no signal blocked, every signal's
  // action the default (this process may block or ignore some).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  out.closeEnd(1);
  err.closeEnd(1);

  ProcessResult result;
  std::thread drainer(drain, out.fd[0], err.fd[0], &result.out, &result.err);

  // The watchdog kills the child only while it has not been waited for, so
  // that the pid cannot belong to another process by then.
  std::mutex mutex;
  std::condition_variable exitedChanged;
  bool exited = false;
  // It also samples the child's peak resident memory: wait4's ru_maxrss is of
  // no use, since it counts the memory the child shared with this process
  // before its exec (posix_spawn returns only after the exec).
  std::thread watchdog([&] {
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(timeoutSeconds));
    std::unique_lock<std::mutex> lock(mutex);
    while (!exited) {
      result.peakResidentKb = std::max(result.peakResidentKb, residentHighWaterKb(pid));
      if (Clock::now() >= deadline) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      exitedChanged.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    }
  });

  // A failure of the caller's part is raised once the child was reaped.
  std::exception_ptr callerFailure;
  if (whileRunning) {
    try {
      whileRunning(pid);
    } catch (...) {
      callerFailure = std::current_exception();
      kill(pid, SIGKILL);
    }
  }

  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    exited = true;
  }
  exitedChanged.notify_all();
  watchdog.join();

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  drainer.join();
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (callerFailure) std::rethrow_exception(callerFailure);
  return result;
}

std::string tesselBinary() {
#ifdef TESSEL_BINARY
  return TESSEL_BINARY;
#else
  return "";
#endif
}

int usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

int threadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

std::string describe(const ProcessResult& r) {
  std::string text = r.timedOut ? "timed out (killed by the watchdog)"
                     : r.signal  ? "ended by signal " + std::to_string(r.signal)
                                 : "exit status " + std::to_string(r.exitStatus);
  text += " after " + std::to_string(r.seconds) + " s\nstderr:\n" + r.err;
  if (!r.out.empty()) text += "stdout:\n" + r.out.substr(0, 2000);
  return text;
}

}  // namespace testing_support
