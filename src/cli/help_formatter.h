// The --help layout of the program's commands, in the style of samtools:
// the command's description, its own synopsis as the usage, then its
// options in groups (Inputs, Segments, Outputs, Run, in that order), each
// with its value's name (its option_text, else its type_name) and its
// description; defaults and requirements are said in the descriptions and
// the synopsis. Every line is wrapped to the width of the terminal on
// standard output (at most kHelpMaxWidth columns), or to kHelpPipeWidth
// columns when standard output is not a terminal.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

constexpr size_t kHelpPipeWidth = 100;
constexpr size_t kHelpMaxWidth = 120;
constexpr size_t kHelpMinWidth = 40;

// The width the help is wrapped to, as above.
size_t helpWidth();

// `text` wrapped at spaces to lines of at most `width` columns (a word
// longer than that stands alone on its line), the first starting at column
// `firstColumn`, each line after it indented by `indent` spaces; line ends
// in `text` are kept.
std::string wrapText(const std::string& text, size_t width, size_t indent, size_t firstColumn = 0);

// The synopsis of a command wrapped as a usage: "Usage: " and its first two
// words, then its items, a bracketed or parenthesised group never split,
// continued under the first item. Line ends in `synopsis` are spaces.
std::string wrapUsage(const std::string& synopsis, size_t width);

// Puts each named option of `app` ("--read1", ...) into its group; --help
// and --version go to Run.
struct OptionGroup {
  const char* name;
  std::vector<const char*> options;
};
void groupOptions(CLI::App& app, const std::vector<OptionGroup>& groups);

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string synopsis, size_t width = helpWidth())
      : synopsis_(std::move(synopsis)), width_(width) {
    column_width(26);
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_usage(const CLI::App*, std::string) const override;
  std::string make_option(const CLI::Option* opt, bool isPositional) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;

 private:
  std::string synopsis_;
  size_t width_;
};
