/*
 * Proposes where the barcode, and a tag after it, sit in the records of a read-1 file, by
 * searching them against a chip's barcodes. The entry point checks the command line, copies the
 * shared options into its own settings and runs the search under an interrupt guard, which turns
 * exceptions into an exit status. The search step loads or builds the chip's index, ranks the
 * candidate segments and gathers its whole report in one string. That string goes to standard
 * output, ending in options that can be pasted after `tessel demux`; if no candidate hits often
 * enough, only its opening sentence is printed and an exception carries the reason.
 */
#include "cli/find_segments_command.h"

#include <H5Epublic.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/command_line.h"
#include "cli/guarded_command.h"
#include "cli/help_formatter.h"
#include "cli/interrupt_guard.h"
#include "cli/processors.h"
#include "cli/program_exit.h"
#include "cli/run_index.h"
#include "cli/segment_finder.h"
#include "cli/shared_options.h"
#include "cli/version.h"
#include "engine/thread_parts.h"

namespace {

const char* kFindSegmentsSynopsis =
    "tessel find-segments --read1 FILE (--matrix FILE | --index FILE) [--max-reads N] [--barcode-length N] "
    "[--threads N]";

// Below this share of hits the best segment is no barcode of this chip.
constexpr double kFoundShare = 0.01;

struct FindSegmentsOptions {
  std::string read1Path;
  std::string matrixPath;
  std::string indexPath;
  int threads = 1;
  // 0 means no --barcode-length was given, so the search keeps its default range of lengths.
  uint32_t barcodeLength = 0;
  SegmentSearch search;
};

std::string segmentText(const Segment& s) { return std::to_string(s.start) + ":" + std::to_string(s.length); }

// A share from 0 to 1 as a percentage, the number padded to six columns so that the table lines
// up: 0.0123 gives "  1.23 %" and 1 gives "100.00 %". Callers rely on the padding as the space
// before a small number.
std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.2f %%", 100 * share);
  return text;
}

int findAndReport(const FindSegmentsOptions& o) {
  const auto begin = std::chrono::steady_clock::now();
  std::ostringstream console;  // the index phase's lines are not this command's
  std::unique_ptr<BarcodeMatrix> matrix = loadRunIndex(console, o.matrixPath, o.indexPath, threadedPartRunner(o.threads));
  const FoundSegments found = findSegments(o.read1Path, matrix->index, o.search);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Only names the chip in messages; the index file's name wins when both paths are given.
  const std::string chip = o.indexPath.empty() ? o.matrixPath : o.indexPath;

  std::string text = "Read 1 '" + o.read1Path + "': " + std::to_string(found.records) + " records (the shortest " +
                     std::to_string(found.shortestRecord) + " bases) against the " +
                     std::to_string(matrix->index.size()) + " barcodes of '" + chip + "'.\n";
  // The emptiness test must come first, since candidates[0] is read right after it. The first
  // candidate is taken as the best one. A share of 0.009 is refused, while exactly 0.01 passes.
  if (found.candidates.empty() || found.hitShare(found.candidates[0]) < kFoundShare) {
    std::string best;
    if (!found.candidates.empty()) {
      best = " (the best, " + segmentText(found.candidates[0].barcode) + ", in" + percent(found.hitShare(found.candidates[0])) +
             " of them)";
    }
    // Printed before the throw, which would otherwise lose the record and barcode counts gathered
    // so far; the exception's message is reported separately on standard error.
    std::fputs(text.c_str(), stdout);
    throw std::runtime_error("no barcode segment of " + std::to_string(o.search.minLength) + " to " +
                             std::to_string(o.search.maxLength) + " bases found in the records of '" + o.read1Path +
                             "'" + best + ": is '" + chip + "' the chip of these reads, and this file read 1?");
  }
  text += "Barcode segments START:LENGTH with the most exact hits, and the share of records hit:\n";
  for (const SegmentCandidate& c : found.candidates) {
    const std::string s = segmentText(c.barcode);
    // Pads the segment to eight columns: "0:16" gets four spaces. A text of eight or more
    // characters gets one, because the unsigned subtraction would wrap around for longer ones.
    text += "  " + s + std::string(s.size() < 8 ? 8 - s.size() : 1, ' ') + percent(found.hitShare(c)) + "\n";
  }
  const Segment& barcode = found.candidates[0].barcode;
  if (found.tag.length > 0) {
    text += "Tag segment " + segmentText(found.tag) + ": the bases after the barcode " +
            (found.tagToPolyT ? "up to the stretch of T's that follows at base " +
                                    std::to_string(found.tag.start + found.tag.length) + " in most records."
                              : "to the end of the shortest read 1; if the chemistry's UMI is shorter, give its length.") +
            "\n";
  } else {
    text += "No tag segment: read 1 ends with the barcode.\n";
  }
  char timing[64];
  // The time was taken before the report was put together, so it covers loading the index and the
  // search only.
  std::snprintf(timing, sizeof timing, " (%.1f s)", seconds);
  text += std::string("Options for tessel demux") + timing + ":\n";
  // Kept as the last line and free of other words so that it can be copied as it is, for example
  // "--barcode 0:16 --tag 16:12"; --tag is left out when the tag's length is 0.
  text += "--barcode " + segmentText(barcode) + (found.tag.length > 0 ? " --tag " + segmentText(found.tag) : "") + "\n";
  return printAndCloseStandardOutput(text);
}

}  // namespace

int runFindSegmentsCommand(int argc, char** argv) {
  FindSegmentsOptions o;
  SharedOptions shared;
  // Defaults go in before parsing, so they stand unless the option is given.
  shared.threads = usableProcessors();
  shared.maxReads = static_cast<int64_t>(o.search.maxRecords);
  CLI::App app(
      "Finds where the barcode sits in read 1: tries every start and every length from 8 to 16 bases on the "
      "first records against the chip's barcodes (exact hits, the search of tessel demux), counts the best "
      "few over all the records read, and proposes a tag segment after the best one (up to a stretch of T's "
      "when one follows at a fixed place, else to the end of read 1). Prints the candidates with their shares "
      "of records hit, and last the options to pass to tessel demux.",
      "tessel find-segments");
  app.formatter(std::make_shared<HelpFormatter>(kFindSegmentsSynopsis));
  app.set_version_flag("--version", std::string("tessel ") + kTesselVersion,
                       "Print the version, and those of the libraries, and exit");
  app.add_option("--read1", o.read1Path, "Read-1 file (FASTQ or FASTA, plain or gzip); its first records are read")
      ->required()
      ->type_name("FILE")
      ->check(fileNameCheck());
  addSharedOptions(app, shared,
                   {{SharedOption::Matrix, "Barcode-position matrix (HDF5, dataset bpMatrix_1)"},
                    {SharedOption::Index, "Index file of the matrix (tessel index), mapped instead of built"},
                    {SharedOption::MaxReads, "Records of read 1 read at most (default: 100000)"},
                    {SharedOption::Threads, "Threads building the index (default: the processors this process may use)"}});
  // The range starts at 1, so a user cannot enter the 0 that stands for "not given". Lengths 1 to
  // 7, outside the default search, are accepted when asked for.
  app.add_option("--barcode-length", o.barcodeLength, "Only barcodes of this length (default: every length from 8 to 16)")
      ->type_name("N")
      ->check(CLI::Range(1u, 16u));
  groupOptions(app, {{"Inputs", {"--read1", "--matrix", "--index"}},
                     {"Search", {"--max-reads", "--barcode-length"}},
                     {"Run", {"--threads"}}});
  if (const std::optional<int> ended = parseCommandLine(app, argc, argv, "find-segments", kFindSegmentsSynopsis)) {
    return *ended;
  }
  // Either path will do, so neither option can be marked required and the pair is checked here
  // after parsing.
  if (shared.matrixPath.empty() && shared.indexPath.empty()) {
    return reportUsageError("find-segments", "give the barcode-position matrix (--matrix) or its index file (--index)",
                            kFindSegmentsSynopsis);
  }
  if (shared.maxReads == 0) {
    return reportUsageError("find-segments", "--max-reads 0 reads no record", kFindSegmentsSynopsis);
  }
  o.matrixPath = shared.matrixPath;
  o.indexPath = shared.indexPath;
  o.threads = shared.threads;
  o.search.maxRecords = static_cast<uint64_t>(shared.maxReads);
  // One given length closes the range on itself: 12 makes both the minimum and the maximum 12.
  if (o.barcodeLength != 0) o.search.minLength = o.search.maxLength = o.barcodeLength;

  // Turns off HDF5's own printing of its error stack, so that a failure shows as the command's
  // single message.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  int status = kExitSuccess;
  // The empty second field means nothing is called before a failure message, as this command draws
  // no progress line. The lambda stores the report's status because the guarded work itself
  // returns nothing.
  const int failed = runGuarded({"out of memory building the index of '" + (o.indexPath.empty() ? o.matrixPath : o.indexPath) + "'", {}},
                                [&](InterruptGuard&) { status = findAndReport(o); });
  // A throw leaves `status` at success, so the guard's result has to be looked at first; `status`
  // counts only when nothing was thrown.
  return failed != kExitSuccess ? failed : status;
}
