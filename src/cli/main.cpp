// The `tessel` program: a table of subcommands, each with its own options
// and usage; everything else lives in the tessel_program library.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "cli/cell_counts_command.h"
#include "cli/chip_counts_command.h"
#include "cli/demux_command.h"
#include "cli/find_segments_command.h"
#include "cli/help_formatter.h"
#include "cli/index_command.h"
#include "cli/make_matrix_command.h"
#include "cli/program_exit.h"
#include "cli/library_versions.h"
#include "cli/standard_descriptors.h"
#include "cli/version.h"

namespace {

// One row of the command table: `name` is matched against the first argument, `run` gets that
// argument and those after it and returns the exit status, and `summary` is shown in the help.
struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
  const char* summary;
};

// Both main and overview walk this table, so a new row is enough to dispatch a command and to list
// it; the help keeps this order.
const Subcommand kSubcommands[] = {
    {"demux", runDemuxCommand,
     "tag the read pairs of a run with their chip positions (FASTQ, BAM)"},
    {"index", runIndexCommand,
     "build a matrix's index once, as a file that runs of demux --index share"},
    {"cell-counts", runCellCountsCommand,
     "count a sample's exact reads per chip cell, for demux --correction posterior"},
    {"chip-counts", runChipCountsCommand,
     "count the records of an output file per bin of chip cells"},
    {"find-segments", runFindSegmentsCommand,
     "find the barcode and tag segments of read 1, for demux"},
    {"make-matrix", runMakeMatrixCommand,
     "build a chip's barcode-position matrix from its table of barcodes and positions"},
};

const char* kSynopsis = "tessel <command> [options]   (tessel <command> --help for its options)";

std::string overview() {
  const size_t width = helpWidth();
  std::string text = wrapText(std::string("tessel ") + kTesselVersion +
                                  ": demultiplexing of spatially barcoded paired reads",
                              width, 0) +
                     "\n\n" + wrapText(std::string("Usage: ") + kSynopsis, width, 14) +
                     "\n       tessel --help | --version\n\nCommands:\n";
  for (const Subcommand& s : kSubcommands) {
    const std::string name = s.name;
    // Two spaces and a name padded to 14 put the summary at column 16, the indent passed to
    // wrapText: "demux" takes 9 spaces. A name of 14 or more letters still gets one.
    text += "  " + name + std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') +
            wrapText(s.summary, width, 16, 16) + "\n";
  }
  return text;
}

int usage(const std::string& message) {
  return reportUsageError("", message, kSynopsis);
}

}  // namespace

#include "engine/leak_suppressions.h"

int main(int argc, char** argv) {
  occupyStandardDescriptors();
  // Must come before argv[1] is read: without arguments that is a null pointer, which std::string
  // cannot take.
  if (argc < 2) return usage("no command given");
  const std::string first = argv[1];
  // Looks at the first argument only; `tessel demux --help` goes on to the demux command.
  if (first == "--help" || first == "-h") return printAndCloseStandardOutput(overview());
  if (first == "--version") {
    return printAndCloseStandardOutput(versionText());
  }
  for (const Subcommand& s : kSubcommands) {
    // Shifts the arguments by one, so that argv[0] is the subcommand's name: for `tessel index
    // --out f`, argc 4 becomes 3.
    if (first == s.name) return s.run(argc - 1, argv + 1);
  }
  return usage("unknown command '" + first + "'");
}
