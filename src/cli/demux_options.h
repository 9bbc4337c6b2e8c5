// The command line of `tessel demux`, parsed into the settings of one run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "demux/run_settings.h"
#include "demux/segment.h"
#include "run/hit_rate_floor.h"
#include "formats/output_format.h"
#include "formats/read_group.h"

// Whether the progress line is drawn: on a terminal only, unless forced.
enum class ProgressMode { Auto, On, Off };

// The run (its lanes, as many read-2 files as read-1 files; its segments,
// given as START:LENGTH) and what only the program adds to it.
struct DemuxOptions {
  RunSettings run;  // its outPath "-": standard output; matrixPath empty: only --index
  std::string indexPath;  // empty: no --index (the run builds its index)
  // --format, or the one the output's name implies.
  OutputFormat format = OutputFormat::FastqGz;
  int threads = 1;
  int level = 6;  // zlib's default
  std::string statsPath;       // empty: no --stats
  std::string chipCountsPath;  // empty: no --chip-counts
  uint32_t binSize = 50;
  std::string barcodesPath;  // empty: no --barcodes
  // The read group of BAM and SAM output: --read-group and --rg-tag, the ID
  // and SM not given taken from the read-1 files' names.
  ReadGroup readGroup;
  // --cell-counts: the posterior rule's exact reads per cell, counted
  // beforehand (tessel cell-counts); empty: the run counts them itself.
  std::string cellCountsPath;
  // --tiles: 0 writes one output; N > 0 splits the records into N strips of
  // the chip along x, one output (and list of cells hit) per strip, at the
  // paths --out and --barcodes give with {tile} replaced by 1 to N.
  uint32_t tiles = 0;
  ProgressMode progress = ProgressMode::Auto;
  // --min-hit-rate: below it (and at a hit rate of 0) the run warns, or
  // with --fail-on-low-hit-rate fails with kExitLowHitRate and no output.
  double minHitRate = kDefaultMinHitRate;
  bool failOnLowHitRate = false;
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
// standard output and exit 0 (--help, --version, --stats-schema).
struct DemuxCommandLine {
  bool helpRequested = false;
  std::string helpText;
  DemuxOptions options;
};

// Parses `tessel demux` arguments (argv[0] is the command's name, "demux").
// `defaultThreads` is the --threads value when none is given. Throws
// UsageError for unknown or missing options, malformed values (a negative
// start, a barcode length outside 1-16, a --max-reads that is negative or
// beyond 64 bits, an empty element in a lane list) and contradictions
// (--read1 and --read2 listing different numbers of files, neither --matrix
// nor --index; --posterior-threshold or --cell-counts without the posterior
// rule; the posterior rule counting its own reads from a pipe or "-"; a
// read group for FASTQ output), and malformed read group fields.
DemuxCommandLine parseDemuxOptions(int argc, const char* const* argv, int defaultThreads);

// `pattern` with every "{tile}" replaced by `tile` (1-based).
std::string tilePath(const std::string& pattern, uint32_t tile);

// The one-line synopsis of `tessel demux`, for usage messages.
const char* demuxSynopsis();
