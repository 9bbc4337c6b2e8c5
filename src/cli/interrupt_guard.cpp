#include "cli/interrupt_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// State the handler reaches: it may only touch lock-free atomics and write().
std::atomic<int> firstSignal{0};
std::atomic<bool> cancelRequested{false};
std::atomic<int> wakeFd{-1};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

constexpr unsigned char kStopByte = 0;
constexpr unsigned char kSignalByte = 1;

void onSignal(int signo) {
  const int savedErrno = errno;
  int expected = 0;
  firstSignal.compare_exchange_strong(expected, signo);
  cancelRequested.store(true);
  const int fd = wakeFd.load();
  if (fd >= 0) {
    const unsigned char byte = kSignalByte;
    [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

int pipeFds[2] = {-1, -1};

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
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
    default:
      return "signal " + std::to_string(signo);
  }
}

InterruptGuard::InterruptGuard() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot set up signal handling: ") + std::strerror(errno));
  }
  wakeFd.store(pipeFds[1]);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  for (const int s : kSignals) sigaction(s, &action, nullptr);
  watcher_ = std::thread([this] { watch(); });
}

InterruptGuard::~InterruptGuard() {
  const unsigned char byte = kStopByte;
  while (write(pipeFds[1], &byte, 1) < 0 && errno == EINTR) {
  }
  watcher_.join();
  // A signal arriving from here on stays blocked and pending; the handler
  // must no longer write to the pipe once it is closed.
  wakeFd.store(-1);
  close(pipeFds[0]);
  close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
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
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  for (;;) {
    unsigned char byte = kStopByte;
    const ssize_t n = read(pipeFds[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStopByte) break;
    interrupt(firstSignal.load());
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InterruptGuard::interrupt(int signo) {
  {
    // Held until _exit: no file is added or forgotten any more.
    filesMutex_.lock();
    for (const std::string& path : files_) unlink(path.c_str());
  }
  writeAll(STDERR_FILENO, "tessel: interrupted by " + signalName(signo) + "\n");
  _exit(128 + signo);
}
