/*
 * Turns the exceptions CLI11 throws into an exit status. Help and version requests derive from
 * CLI::ParseError, so their handlers stand before the general one, which would otherwise report
 * them as usage errors with the synopsis.
 */
#include "cli/command_line.h"

#include <vector>

#include "cli/program_exit.h"
#include "cli/library_versions.h"
#include "cli/version.h"

std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    const std::string& command, const std::string& synopsis) {
  try {
    // CLI11 takes the arguments after the command's name, last first.
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    return printAndCloseStandardOutput(app.help());
  } catch (const CLI::CallForVersion&) {
    return printAndCloseStandardOutput(versionText());
  } catch (const CLI::ParseError& e) {
    return reportUsageError(command, e.what(), synopsis);
  }
  return std::nullopt;
}
