/*
 * Lays out a command's help as text for CLI11, which calls make_help() through the formatter set
 * on the app. The text is joined from the description, the usage, a block for each option group
 * and the footer; the base class's make_group() calls back into make_option() here for the single
 * options. Descriptions are filled word by word in wrapText(), while the usage goes through
 * wrapUsage(), which breaks between synopsis items. groupOptions() has to run before help is asked
 * for, since make_help() prints by the groups it set.
 */
#include "cli/help_formatter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The order of the groups; a group not named here comes after them.
const char* const kGroupOrder[] = {"Inputs", "Segments", "Outputs", "Run"};

// A name that is not in the list yields the end position, 4, so unknown groups tie and the stable
// sort in make_help() keeps them in the order they came.
size_t groupRank(const std::string& group) {
  const auto* end = std::end(kGroupOrder);
  return static_cast<size_t>(std::find(std::begin(kGroupOrder), end, group) - std::begin(kGroupOrder));
}

// The items of a synopsis: split at spaces outside brackets and parentheses.
std::vector<std::string> synopsisItems(const std::string& synopsis) {
  std::vector<std::string> items;
  std::string item;
  int depth = 0;
  for (char c : synopsis) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == '[' || c == '(') ++depth;
    // A closing bracket without an opening one leaves the depth at 0, so later spaces still split.
    if ((c == ']' || c == ')') && depth > 0) --depth;
    if (c == ' ' && depth == 0) {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else if (c != ' ' || !item.empty()) {
      // A space gets here inside brackets and stays in the item: "[--threads N]" is one item.
      item += c;
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

}  // namespace

size_t helpWidth() {
  struct winsize size {};
  // A terminal can report 0 columns when its size is unknown; that is handled like a pipe.
  // Otherwise 200 columns give 120, and 30 give 40.
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return std::clamp<size_t>(size.ws_col, kHelpMinWidth, kHelpMaxWidth);
  }
  return kHelpPipeWidth;
}

std::string wrapText(const std::string& text, size_t width, size_t indent, size_t firstColumn) {
  std::string out;
  size_t column = firstColumn;  // of the line being filled
  bool lineHasWord = false;
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t newline = text.find('\n', begin);
    const std::string paragraph = text.substr(begin, newline == std::string::npos ? std::string::npos : newline - begin);
    size_t at = 0;
    while (at < paragraph.size()) {
      const size_t wordStart = paragraph.find_first_not_of(' ', at);
      if (wordStart == std::string::npos) break;
      // For the last word find() gives npos, which min() turns into the paragraph's end.
      const size_t wordEnd = std::min(paragraph.find(' ', wordStart), paragraph.size());
      const std::string word = paragraph.substr(wordStart, wordEnd - wordStart);
      // The 1 is the space before the word: at column 6 of width 10, three letters still fit (6 +
      // 1 + 3 = 10) and four move down. Without lineHasWord, a word longer than the width would
      // leave an empty line above it.
      if (lineHasWord && column + 1 + word.size() > width) {
        out += "\n" + std::string(indent, ' ');
        column = indent;
        lineHasWord = false;
      }
      if (lineHasWord) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      lineHasWord = true;
      at = wordEnd;
    }
    if (newline == std::string::npos) break;
    out += "\n" + std::string(indent, ' ');
    column = indent;
    lineHasWord = false;
    begin = newline + 1;
  }
  return out;
}

std::string wrapUsage(const std::string& synopsis, size_t width) {
  const std::vector<std::string> items = synopsisItems(synopsis);
  std::string out = "Usage:";
  size_t column = out.size(), indent = out.size() + 1;
  for (size_t i = 0; i < items.size(); ++i) {
    // Items 0 and 1 are the command's words. After "Usage: tessel index" the column is 6 + 7 + 6 =
    // 19, so the indent becomes 20, where item 2 starts.
    if (i == 2) indent = column + 1;
    if (i > 2 && column + 1 + items[i].size() > width) {
      // One short of the indent, because the append below puts a space before the item.
      out += "\n" + std::string(indent - 1, ' ');
      column = indent - 1;
    }
    out += " " + items[i];
    column += 1 + items[i].size();
  }
  return out + "\n";
}

void groupOptions(CLI::App& app, const std::vector<OptionGroup>& groups) {
  for (const OptionGroup& group : groups) {
    // get_option() throws for a name the app lacks, so the options must be added before this runs.
    for (const char* option : group.options) app.get_option(option)->group(group.name);
  }
  if (app.get_help_ptr() != nullptr) app.get_help_ptr()->group("Run");
  if (CLI::Option* version = app.get_option_no_throw("--version")) version->group("Run");
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const {
  std::string out = make_description(app) + "\n" + make_usage(app, name);
  std::vector<std::string> groups = app->get_groups();
  std::stable_sort(groups.begin(), groups.end(),
                   [](const std::string& a, const std::string& b) { return groupRank(a) < groupRank(b); });
  for (const std::string& group : groups) {
    std::vector<const CLI::Option*> options =
        app->get_options([&](const CLI::Option* opt) { return opt->get_group() == group && opt->nonpositional(); });
    // --help and --version close their group.
    std::stable_partition(options.begin(), options.end(), [app](const CLI::Option* opt) {
      return opt != app->get_help_ptr() && opt->get_name() != "--version";
    });
    // CLI11 hides options whose group name is empty, so that group is not printed.
    if (!group.empty() && !options.empty()) out += make_group(group, false, options);
  }
  return out + make_footer(app);
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string description = app->get_description();
  return description.empty() ? std::string() : wrapText(description, width_, 0) + "\n";
}

std::string HelpFormatter::make_usage(const CLI::App*, std::string) const { return wrapUsage(synopsis_, width_); }

std::string HelpFormatter::make_option(const CLI::Option* opt, bool isPositional) const {
  const std::string left = "  " + make_option_name(opt, isPositional) + make_option_opts(opt);
  // The description starts in the second column, on the next line when the
  // first is too wide for it.
  std::string out = left;
  // Two spaces must separate the columns: at a column width of 26, a left part of 24 fits and one
  // of 25 pushes the description down. The test also keeps the subtraction below from going under
  // zero.
  if (left.size() + 2 > column_width_) {
    out += "\n" + std::string(column_width_, ' ');
  } else {
    out += std::string(column_width_ - left.size(), ' ');
  }
  // Leaves descriptions at least 20 columns: with help width 40 and column 26, lines may run to
  // 46.
  const size_t width = std::max(width_, column_width_ + 20);
  return out + wrapText(make_option_desc(opt), width, column_width_, column_width_) + "\n";
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
  // A type name carries its checks after a colon ("B:UINT in [1 - 65536]").
  const std::string type = opt->get_type_name();
  // A flag takes no value (type size 0) and so shows no value name.
  if (opt->get_type_size() == 0 || type.empty()) return "";
  return " " + type.substr(0, type.find(':'));
}
