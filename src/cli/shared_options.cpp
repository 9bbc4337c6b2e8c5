/*
 * Registers command-line options on a CLI11 app from a list that pairs each with its help text,
 * and holds the checks behind them. Options keep references to fields of the values, so these must
 * outlive the parse. Attached checks see the raw text before it is stored or split into files.
 * Afterwards standardInputProblem has to see the names before readPathsOf, which replaces the "-"
 * that it counts.
 */
#include "cli/shared_options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

namespace {

// Succeeds only when the whole range is one number: "12x" stops short of the end, and 2147483648
// is out of range.
bool parseInt32(const char* first, const char* last, int32_t& value) {
  if (first == last) return false;
  // std::from_chars accepts a leading minus but no plus.
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr == last;
}

// Why `text` is no segment (empty when it is one); `segment` is set when it is.
std::string segmentProblem(const std::string& text, bool barcode, Segment& segment) {
  const size_t colon = text.find(':');
  const char* begin = text.data();
  // Without a colon the test stops before using its position as an offset. In "0:16:4" the second
  // half is "16:4", whose parse stops early, so it is refused. The start is stored before the
  // length is parsed, so a refused text may still change the segment.
  if (colon == std::string::npos || !parseInt32(begin, begin + colon, segment.start) ||
      !parseInt32(begin + colon + 1, begin + text.size(), segment.length)) {
    return "expected START:LENGTH, two integers of 32 bits, got '" + text + "'";
  }
  if (segment.start < 0) return "the start is 0-based and cannot be negative, got '" + text + "'";
  if (barcode && (segment.length < 1 || segment.length > 16)) {
    return "the length must be from 1 to 16 (the bases a barcode code holds), got '" + text + "'";
  }
  return std::string();
}

// --max-reads: a decimal count from 0 to 2^63 - 1, handed on in its plain
// decimal form (CLI11 would read "010" as octal). Empty: as not given.
CLI::Validator countCheck() {
  return CLI::Validator(
      [](std::string& text) {
        if (text.empty()) {
          // Set before the range test, so "-1" can only come from an empty value; typed by the
          // user it is refused below.
          text = "-1";
          return std::string();
        }
        int64_t value = 0;
        const char* first = text.data();
        const char* last = first + text.size();
        if (first != last && *first == '+') ++first;
        const auto result = std::from_chars(first, last, value);
        if (first == last || result.ec != std::errc() || result.ptr != last || value < 0) {
          return "expected a count of pairs from 0 to " + std::to_string(std::numeric_limits<int64_t>::max()) +
                 ", got '" + text + "'";
        }
        text = std::to_string(value);
        return std::string();
      },
      "");
}

CLI::Option* addShared(CLI::App& app, SharedOptions& values, SharedOption option, const std::string& description) {
  switch (option) {
    case SharedOption::Read1:
      return app
          .add_option_function<std::vector<std::string>>(
              "--read1", [&values](const std::vector<std::string>& lists) { values.read1Paths = filesOfLists(lists); },
              description)
          ->check(fileListCheck())->option_text("FILE[,FILE...]");
    case SharedOption::Matrix:
      return app.add_option("--matrix", values.matrixPath, description)->check(fileNameCheck())->option_text("FILE");
    case SharedOption::Index:
      return app.add_option("--index", values.indexPath, description)->check(fileNameCheck())->option_text("FILE");
    case SharedOption::Out:
      return app.add_option("--out", values.outPath, description)->check(fileNameCheck())->option_text("FILE");
    case SharedOption::Barcode:
      return addSegmentOption(app, "--barcode", values.barcode, true, description);
    case SharedOption::MaxReads:
      return app.add_option("--max-reads", values.maxReads, description)->transform(countCheck())
          ->type_name("TEXT")->option_text("N");
    case SharedOption::Threads:
      return app.add_option("--threads", values.threads, description)->check(CLI::Range(1, 1024))->option_text("N");
    case SharedOption::BinSize:
      // default_str sets only the text shown in the help; without the option the value is what
      // binSize already holds, so the two must agree.
      return app.add_option("--bin-size", values.binSize, description)->check(CLI::Range(1u, 65536u))
          ->option_text("B")->default_str("50");
  }
  return nullptr;
}

}  // namespace

std::vector<CLI::Option*> addSharedOptions(CLI::App& app, SharedOptions& values,
                                           const std::vector<SharedOptionText>& texts) {
  std::vector<CLI::Option*> added;
  for (const SharedOptionText& text : texts) added.push_back(addShared(app, values, text.option, text.description));
  return added;
}

CLI::Validator fileNameCheck() {
  return CLI::Validator([](const std::string& path) { return path.empty() ? "empty file name" : std::string(); }, "");
}

CLI::Validator fileListCheck() {
  // The elements are numbered over all the lists of the option, in order.
  auto counted = std::make_shared<size_t>(0);
  // Copies of the validator share the count through the pointer, and it runs on from list to list:
  // after "a,b", the list "c,,d" fails at element 4.
  return CLI::Validator(
      [counted](const std::string& list) {
        for (size_t begin = 0;;) {
          const size_t comma = list.find(',', begin);
          ++*counted;
          // Catches a leading, doubled or trailing comma and an empty list: for "a," the second
          // round begins at 2, the size, and finds no comma.
          if (comma == begin || (comma == std::string::npos && begin == list.size())) {
            return "empty file name in the list '" + list + "' (element " + std::to_string(*counted) + ")";
          }
          if (comma == std::string::npos) return std::string();
          begin = comma + 1;
        }
      },
      "");
}

// The callback runs during parsing, after this call has returned, so it copies the name but keeps
// a reference to the segment.
CLI::Option* addSegmentOption(CLI::App& app, const std::string& name, Segment& segment, bool barcode,
                              const std::string& description) {
  // Checked once CLI11 has counted the values (a second one is that error).
  return app
      .add_option_function<std::string>(
          name,
          [name, &segment, barcode](const std::string& text) {
            const std::string problem = segmentProblem(text, barcode, segment);
            if (!problem.empty()) throw CLI::ValidationError(name, problem);
          },
          description)
      ->option_text("START:LENGTH");
}

// Keeps the order given: "a,b" followed by "c" becomes a, b, c.
std::vector<std::string> filesOfLists(const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    for (const std::string& path : CLI::detail::split(argument, ',')) paths.push_back(path);
  }
  return paths;
}


std::vector<std::string> readPathsOf(const std::vector<std::string>& paths) {
  std::vector<std::string> opened = paths;
  for (std::string& path : opened) {
    if (path == "-") path = "/dev/stdin";
  }
  return opened;
}

// Needs the files of all reads in one list, as a "-" in each of two separate calls would pass.
std::string standardInputProblem(const std::vector<std::string>& paths) {
  if (std::count(paths.begin(), paths.end(), std::string("-")) < 2) return std::string();
  return "standard input ('-') is given more than once, but it can be read once: give it for one read file";
}
