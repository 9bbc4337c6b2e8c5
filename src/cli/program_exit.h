// How the program's commands end: the exit statuses and the messages that go
// with them, shared by every subcommand.
#pragma once

#include <string>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the run failed: "tessel: <message>"
constexpr int kExitUsage = 2;    // the command line cannot be run

// Prints "tessel <command>: <message>" ("tessel: <message>" for an empty
// command), the command's synopsis and a pointer to its --help on standard
// error. Returns kExitUsage.
int reportUsageError(const std::string& command, const std::string& message,
                     const std::string& synopsis);

// Prints "tessel: <message>" on standard error. Returns kExitFailure.
int reportRunFailure(const std::string& message);

// Writes `text` on standard output and closes it, checking that everything
// reached it (a full disk or a closed pipe is a failure, reported as
// "tessel: cannot write standard output: <reason>"). Returns the exit status.
int printAndCloseStandardOutput(const std::string& text);
