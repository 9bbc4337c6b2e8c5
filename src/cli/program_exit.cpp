/*
 * Writes the closing messages of a command and returns the exit status that goes with each, for
 * the caller to pass on.
 */
#include "cli/program_exit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int reportUsageError(const std::string& command, const std::string& message,
                     const std::string& synopsis) {
  const std::string name = command.empty() ? "tessel" : "tessel " + command;
  std::fprintf(stderr, "%s: %s\nUsage: %s\nRun '%s --help' for the options.\n", name.c_str(),
               message.c_str(), synopsis.c_str(), name.c_str());
  return kExitUsage;
}

int reportRunFailure(const std::string& message) {
  std::fprintf(stderr, "tessel: %s\n", message.c_str());
  return kExitFailure;
}

int printAndCloseStandardOutput(const std::string& text) {
  // Cleared so that a nonzero value afterwards comes from this output and not from an earlier
  // call.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const bool flushed = std::fflush(stdout) == 0;
  // Saved before fclose, which may overwrite it.
  const int error = errno;
  // Some errors appear only on closing. Nothing can be printed on standard output after this.
  const bool closed = std::fclose(stdout) == 0;
  if (written && flushed && closed) return kExitSuccess;
  const int reason = error != 0 ? error : errno;
  return reportRunFailure(std::string("cannot write standard output: ") +
                          (reason != 0 ? std::strerror(reason) : "write failed"));
}
