// The parsing that `tessel chip-counts` and `tessel index` share: CLI11 over
// the arguments after the command's name, with --help and --version printed
// on standard output and a malformed command line reported as a usage error.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

// Parses argv[1..argc) into `app`. Returns nothing when the command is to
// run; otherwise the exit status after printing its help or the version
// (kExitSuccess, or a failure to write them) or a usage error naming
// `command` with `synopsis` (kExitUsage).
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    const std::string& command, const std::string& synopsis);
