#include "cli/guarded_command.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "cli/interrupt_guard.h"
#include "cli/program_exit.h"
#include "demux/run_hooks.h"

namespace {

// work() with its failures reported; `guard`, when given, is the one the
// work runs under (created by the work itself), whose signal an interrupted
// run reports.
int runCaught(const CommandFailures& failures, const std::function<void()>& work,
              std::unique_ptr<InterruptGuard>* guard) {
  auto before = [&] {
    if (failures.beforeMessage) failures.beforeMessage();
  };
  try {
    work();
  } catch (const RunInterrupted& e) {
    before();
    if (guard == nullptr || *guard == nullptr) return reportRunFailure(e.what());
    // The guard's watcher ends the process; this is reached only if the run
    // saw the flag first.
    const int signo = (*guard)->caughtSignal();
    guard->reset();
    std::fprintf(stderr, "tessel: interrupted by %s\n", signalName(signo).c_str());
    return 128 + signo;
  } catch (const std::bad_alloc& e) {
    before();
    return reportRunFailure(failures.outOfMemory.empty() ? e.what() : failures.outOfMemory);
  } catch (const std::exception& e) {
    before();
    return reportRunFailure(e.what());
  } catch (...) {
    before();
    return reportRunFailure("unknown error");
  }
  return kExitSuccess;
}

}  // namespace

int runReportingFailures(const CommandFailures& failures, const std::function<void()>& work) {
  return runCaught(failures, work, nullptr);
}

int runGuarded(const CommandFailures& failures, const std::function<void(InterruptGuard&)>& work) {
  std::unique_ptr<InterruptGuard> guard;
  return runCaught(
      failures,
      [&] {
        guard = std::make_unique<InterruptGuard>();
        work(*guard);
      },
      &guard);
}
