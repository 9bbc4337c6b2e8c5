#include "cli/interrupt_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Sent by the guard to its own watcher to end it; from elsewhere ignored.
constexpr int kStopSignal = SIGUSR2;

std::atomic<int> firstSignal{0};
std::atomic<bool> cancelRequested{false};
std::atomic<bool> stopRequested{false};

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  sigaddset(&set, kStopSignal);
  return set;
}

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Ends every thread of the process at once with `status`, as _exit() does,
// but straight through the kernel: instrumented builds (ThreadSanitizer)
// wrap _exit() with work of their own while the other threads run on.
[[noreturn]] void endProcessNow(int status) {
#ifdef SYS_exit_group
  syscall(SYS_exit_group, status);
#endif
  _exit(status);
}

}  // namespace

std::string signalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(signo);
  }
}

InterruptGuard::InterruptGuard() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t set = watchedSignals();
  const int blocked = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (blocked != 0) {
    throw std::runtime_error(std::string("cannot set up signal handling: ") + std::strerror(blocked));
  }
  stopRequested.store(false);
  watcher_ = std::thread([this] { watch(); });
}

InterruptGuard::~InterruptGuard() {
  stopRequested.store(true);
  pthread_kill(watcher_.native_handle(), kStopSignal);
  watcher_.join();
}

void InterruptGuard::watchFile(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(filesMutex_);
  files_.push_back(path);
}

void InterruptGuard::forgetFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(filesMutex_);
  const auto it = std::find(files_.begin(), files_.end(), path);
  if (it != files_.end()) files_.erase(it);
}

const std::atomic<bool>* InterruptGuard::cancelFlag() const { return &cancelRequested; }

int InterruptGuard::caughtSignal() const { return firstSignal.load(); }

void InterruptGuard::watch() {
  // The signals stay blocked in this thread too: sigwait() takes them from
  // the pending ones, with no handler running anywhere.
  const sigset_t set = watchedSignals();
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    if (signo == kStopSignal) {
      if (stopRequested.load()) return;
      continue;
    }
    int expected = 0;
    firstSignal.compare_exchange_strong(expected, signo);
    cancelRequested.store(true);
    interrupt(signo);
  }
}

void InterruptGuard::interrupt(int signo) {
  // Held until the end: no file is added or forgotten any more.
  filesMutex_.lock();
  for (const std::string& path : files_) unlink(path.c_str());
  writeAll(STDERR_FILENO, "tessel: interrupted by " + signalName(signo) + "\n");
  endProcessNow(128 + signo);
}
