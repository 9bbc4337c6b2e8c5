// The command line of `tessel demux`, parsed into the settings of one run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/output_format.h"

// A segment of read 1 given as START:LENGTH, both signed 32-bit and 0-based
// as in the R function (a negative length runs to the end of the sequence).
struct SegmentOption {
  int32_t start = 0;
  int32_t length = 0;
};

// Whether the progress line is drawn: on a terminal only, unless forced.
enum class ProgressMode { Auto, On, Off };

struct DemuxOptions {
  std::vector<std::string> read1Paths;  // lanes, in order
  std::vector<std::string> read2Paths;  // as many as read1Paths
  std::string matrixPath;
  std::string outPath;  // "-": standard output
  // --format, or the one the output's name implies.
  OutputFormat format = OutputFormat::FastqGz;
  SegmentOption barcode;
  SegmentOption tag;
  int64_t maxReads = INT64_MAX;  // all pairs
  int32_t coordDivisor = 1;
  int threads = 1;
  int level = 6;  // zlib's default
  std::string statsPath;       // empty: no --stats
  std::string chipCountsPath;  // empty: no --chip-counts
  uint32_t binSize = 50;
  std::string barcodesPath;  // empty: no --barcodes
  ProgressMode progress = ProgressMode::Auto;
  // The command line as given, "tessel" first (for the BAM header's @PG).
  std::vector<std::string> commandLine;
};

// A command line that cannot be run; what() says why (without the program's
// name). Reported with the usage, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What parseDemuxOptions found: options to run, or a text to print on
// standard output and exit 0 (--help, --version).
struct DemuxCommandLine {
  bool helpRequested = false;
  std::string helpText;
  DemuxOptions options;
};

// Parses `tessel demux` arguments (argv[0] is the command's name, "demux").
// `defaultThreads` is the --threads value when none is given. Throws
// UsageError for unknown or missing options, malformed values and
// contradictions (--read1 and --read2 listing different numbers of files).
DemuxCommandLine parseDemuxOptions(int argc, const char* const* argv, int defaultThreads);

// Parses "START:LENGTH" (two decimal signed 32-bit integers). Throws
// UsageError naming `option` for anything else.
SegmentOption parseSegmentOption(const std::string& option, const std::string& text);

// The one-line synopsis of `tessel demux`, for usage messages.
const char* demuxSynopsis();
