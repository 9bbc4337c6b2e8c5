// What SIGINT, SIGTERM, SIGHUP and SIGQUIT do to a run of the program: within a
// moment, in every phase (the index build and the single-threaded pair loop
// included, which have no point where they could stop), the temporary files
// of the run are removed, one line "tessel: interrupted by SIG<NAME>" goes to
// standard error and the process exits with 128 + the signal's number. Any
// earlier file at an output path stays as it was, since only the hidden
// temporary files beside it are ever written before the commit.
//
// How: the four signals (and SIGUSR2, with which the guard stops its
// watcher; sent from elsewhere it is ignored) are blocked in the thread that
// creates the guard, and so in every thread started after it, htslib's
// included; one watcher thread takes them with sigwait(), so no handler ever
// interrupts the run's code. On a signal the watcher raises the cancel flag,
// removes the watched files and ends the process at once (exit_group, what
// _exit() does), without waiting for the run's threads. A commit that
// renamed its file just before leaves that complete file in place; one that
// renames just after finds its temporary file gone and changes nothing.
//
// SIGPIPE is ignored, so that a closed standard error or a closed output pipe
// shows as EPIPE on the write (stop printing, or a write error of the run)
// instead of ending the process silently.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class InterruptGuard {
 public:
  // Blocks the signals and starts the watcher. At most one guard exists at a
  // time; create it before any other thread. Throws std::runtime_error when
  // the signals cannot be blocked, std::system_error without a thread.
  InterruptGuard();
  // Stops and joins the watcher. Signals arriving later stay blocked.
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Adds `path` to the files removed on interruption (an empty path is
  // ignored); forgetFile() takes it off again (after its commit or removal).
  void watchFile(const std::string& path);
  void forgetFile(const std::string& path);

  // While the returned lock is held, a signal arriving waits: the files are
  // removed and the process ends only once it is released (for steps that
  // must not be cut in two, such as putting a run's files in place). Add or
  // forget no file meanwhile.
  std::unique_lock<std::mutex> holdInterruption() { return std::unique_lock<std::mutex>(filesMutex_); }

  // Raised as soon as a signal arrives; for drivers that can stop early.
  const std::atomic<bool>* cancelFlag() const;
  // The first signal caught, 0 before any.
  int caughtSignal() const;

 private:
  void watch();
  [[noreturn]] void interrupt(int signo);

  std::mutex filesMutex_;
  std::vector<std::string> files_;
  std::thread watcher_;
};

// "SIGINT" for SIGINT, and so on for the four signals; "signal <n>" else.
std::string signalName(int signo);
