// Reading the program's outputs back with the tools that read them next:
// samtools for BAM and SAM (its text parsed into fields here), the tagged
// FASTQ records' fields, and shell commands under the watchdog.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "process_support.h"

namespace testing_support {

// `text` quoted for /bin/sh.
std::string shellQuote(const std::string& text);

// Runs `command` with /bin/sh -c (bash when `bash`), under the watchdog.
ProcessResult shell(const std::string& command, bool bash = false, double timeoutSeconds = 120);

// One SAM text line: the eleven columns and the tags by name ("CR" ->
// "Z:ACGT").
struct SamRecord {
  std::vector<std::string> columns;
  std::map<std::string, std::string> tags;
  std::string tag(const std::string& name) const;  // the value after "XX:T:", or "<none>"
};

// The records of SAM text (header lines skipped).
std::vector<SamRecord> parseSam(const std::string& text);

// `samtools view <args>` of `path`; fails the test when samtools does.
std::string samtoolsView(const std::string& path, const std::string& args = "");

// The fields of a tagged FASTQ record
// (@<barcode>_<tag>#<name>:x<X>:y<Y>, sequence, quality).
struct TaggedRecord {
  std::string barcode, tag, name;
  uint32_t x = 0, y = 0;
  std::string sequence, quality;
};
std::vector<TaggedRecord> parseTaggedFastq(const std::string& text);

// Whether `tool` runs here (on the PATH).
bool haveTool(const std::string& tool);

}  // namespace testing_support
