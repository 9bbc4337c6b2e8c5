/*
 * Runs shell commands for the tests and turns tool output into records. Commands go through
 * `shell`, which passes them to runProcess, and text that must stay one word goes through
 * shellQuote first. The two parsers work on strings already in memory and keep the records in
 * input order.
 */
#include "alignment_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace testing_support {

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and a new string opened: a'b becomes 'a'\''b'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

ProcessResult shell(const std::string& command, bool bash, double timeoutSeconds) {
  return runProcess({bash ? "/bin/bash" : "/bin/sh", "-c", command}, timeoutSeconds);
}

std::string SamRecord::tag(const std::string& name) const {
  const auto it = tags.find(name);
  // Drops the type letter and its colon: "Z:ACGT" gives "ACGT".
  return it == tags.end() ? "<none>" : it->second.substr(2);
}

std::vector<SamRecord> parseSam(const std::string& text) {
  std::vector<SamRecord> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '@') continue;
    SamRecord r;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      const std::string field = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      if (r.columns.size() < 11) {
        r.columns.push_back(field);
      } else {
        // From the twelfth field on: CR:Z:ACGT is stored as "Z:ACGT" under CR; a repeated name
        // keeps its last value.
        r.tags[field.substr(0, 2)] = field.substr(3);
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::string samtoolsView(const std::string& path, const std::string& args) {
  // `args` stays unquoted so that the shell splits it into separate options.
  const ProcessResult r = shell("samtools view " + args + " " + shellQuote(path));
  EXPECT_EQ(r.exitStatus, 0) << "samtools view " << path << ": " << describe(r);
  return r.out;
}

std::vector<TaggedRecord> parseTaggedFastq(const std::string& text) {
  std::vector<TaggedRecord> records;
  std::istringstream lines(text);
  std::string header, sequence, plus, quality;
  while (std::getline(lines, header) && std::getline(lines, sequence) && std::getline(lines, plus) &&
         std::getline(lines, quality)) {
    TaggedRecord r;
    const size_t underscore = header.find('_');
    const size_t hash = header.find('#', underscore);
    // Searched from the end, since a name may itself hold ":x". In @ACGT_TT#q:x1:y0 the four marks
    // are at 5, 8, 10 and 13.
    const size_t xAt = header.rfind(":x");
    const size_t yAt = header.rfind(":y");
    r.barcode = header.substr(1, underscore - 1);
    r.tag = header.substr(underscore + 1, hash - underscore - 1);
    r.name = header.substr(hash + 1, xAt - hash - 1);
    r.x = static_cast<uint32_t>(std::stoul(header.substr(xAt + 2, yAt - xAt - 2)));
    r.y = static_cast<uint32_t>(std::stoul(header.substr(yAt + 2)));
    r.sequence = sequence;
    r.quality = quality;
    records.push_back(std::move(r));
  }
  return records;
}

bool haveTool(const std::string& tool) {
  return shell("command -v " + shellQuote(tool) + " >/dev/null 2>&1").exitStatus == 0;
}

}  // namespace testing_support
