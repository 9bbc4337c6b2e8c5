// How a command runs its work once its command line is read: what the work
// throws becomes one line on standard error and the exit status (see
// program_exit.h), the same way in every command.
#pragma once

#include <functional>
#include <string>

class InterruptGuard;

// What a command says when its work fails.
struct CommandFailures {
  // The message when the work runs out of memory (std::bad_alloc); empty:
  // the exception's own text.
  std::string outOfMemory;
  // Called before any message of a failure (to clear the progress line).
  std::function<void()> beforeMessage;
};

// Runs work() and returns kExitSuccess, or reports what it threw as
// "tessel: <message>" (kExitFailure): std::bad_alloc with
// failures.outOfMemory, any other std::exception with its what(), anything
// else as "unknown error".
int runReportingFailures(const CommandFailures& failures, const std::function<void()>& work);

// The same under an InterruptGuard, created before the work (so before any
// thread it starts) and destroyed after the report. A work that stops on the
// guard's cancel flag (RunInterrupted) ends as the guard's own watcher would:
// "tessel: interrupted by SIG<NAME>" and 128 + the signal's number.
int runGuarded(const CommandFailures& failures, const std::function<void(InterruptGuard&)>& work);
