#include "cli/chip_counts_command.h"

#include <htslib/hts_log.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/chip_counts.h"
#include "cli/command_line.h"
#include "cli/guarded_command.h"
#include "cli/help_formatter.h"
#include "cli/output_records.h"
#include "cli/program_exit.h"
#include "cli/shared_options.h"
#include "cli/version.h"
#include "demux/barcode_codec.h"
#include "demux/file_clash.h"
#include "demux/matrix_shape.h"

namespace {

struct Options {
  std::string inPath;
  std::string outPath;
  std::string matrixPath;
  uint32_t binSize = 50;
};

// The chip-counts file would replace a file the command reads.
void refuseOutputOntoInput(const Options& options) {
  refuseClashingFiles({{"input", options.inPath}, {"input", options.matrixPath}},
                      {{"chip counts file", options.outPath}}, ClashScope::ExistingFiles);
}

// Calls onCell(packed cell) for every record of the output file; a record
// without a cell is an error naming the file and record.
template <typename OnCell>
void forEachCell(OutputRecords& records, OnCell onCell) {
  while (records.next()) onCell(records.cell());
}

// Records checked against the matrix: enough to tell, few enough to cost
// nothing (one read of that many points of the matrix).
constexpr size_t kCheckedRecords = 1000;

// A record checked against the matrix: its number, the barcode read for it
// (that begins a FASTQ header, "<barcode>_<tag>#...", or the CR:Z tag), its
// code, and its cell.
struct CheckedRecord {
  int64_t number;
  std::string barcode;
  uint32_t code;
  uint32_t cell;
};

// Whether the barcode of `record` is the code the matrix holds at its cell,
// or that code with one base changed (the bits of one base position: every
// correction rule's variants, one bit inverted included): true of every
// record a run writes with this matrix and no coordinate divisor.
bool agrees(const CheckedRecord& record, uint32_t cellCode) {
  if (cellCode == 0) return false;
  const uint32_t difference = record.code ^ cellCode;
  if (difference == 0) return true;
  const unsigned base = static_cast<unsigned>(__builtin_ctz(difference)) / 2;
  return (difference & ~(3u << (2 * base))) == 0;
}

// Warns on standard error when the checked records do not carry the barcodes
// the matrix holds at their cells: the coordinates are then not this
// matrix's cells (an output written with --coord-divisor, or against another
// matrix), and the counts do not show where on this chip the reads lie.
void warnUnlessRecordsAgree(const std::vector<CheckedRecord>& records, const std::string& inPath,
                            const std::string& matrixPath) {
  std::vector<uint32_t> cells;
  for (const CheckedRecord& r : records) cells.push_back(r.cell);
  const std::vector<uint32_t> codes = readMatrixCells(matrixPath, cells);
  size_t disagreeing = 0;
  const CheckedRecord* first = nullptr;
  for (size_t i = 0; i < records.size(); ++i) {
    if (agrees(records[i], codes[i])) continue;
    if (++disagreeing == 1) first = &records[i];
  }
  if (disagreeing == 0) return;
  std::cerr << "tessel: warning: " << disagreeing << " of the first " << records.size() << " records of '"
            << inPath << "' carry a barcode that the matrix '" << matrixPath
            << "' does not hold at their cell (record " << first->number << ": " << first->barcode << " at x"
            << packedX(first->cell) << " y" << packedY(first->cell)
            << "): the output was written with --coord-divisor (coordDivisor in R), or against another "
               "matrix, so these counts do not show where on this chip the reads lie; for an output with "
               "divided coordinates, leave out --matrix"
            << std::endl;
}

// Counts into `counts`, whose extents are the matrix's; keeps the first
// records that carry a barcode for the check above.
void countWithinMatrix(OutputRecords& records, const std::string& matrixPath, ChipCounts& counts,
                       std::vector<CheckedRecord>& checked) {
  forEachCell(records, [&](uint32_t cell) {
    const std::string_view barcode = records.barcode();
    if (checked.size() < kCheckedRecords && !barcode.empty()) {
      checked.push_back({records.recordNumber(), std::string(barcode), barcodeCode(barcode.data(), barcode.size()),
                         cell});
    }
    const uint32_t x = packedX(cell);
    const uint32_t y = packedY(cell);
    if (x >= counts.xExtent() || y >= counts.yExtent()) {
      records.fail("cell x" + std::to_string(x) + " y" + std::to_string(y) + " lies outside the matrix '" +
                   matrixPath + "' of " + std::to_string(counts.xExtent()) + " x " +
                   std::to_string(counts.yExtent()) + " cells");
    }
    counts.add(cell);
  });
}

// Without a matrix the extents are known only at the end: records are
// counted per bin first (keyed by the bin's first cell), then placed.
ChipCounts countWithinSeenCells(OutputRecords& records, const Options& options) {
  std::unordered_map<uint32_t, uint64_t> perBin;
  uint32_t xMax = 0;
  uint32_t yMax = 0;
  bool any = false;
  const uint32_t b = options.binSize;
  forEachCell(records, [&](uint32_t cell) {
    const uint32_t x = packedX(cell);
    const uint32_t y = packedY(cell);
    xMax = std::max(xMax, x);
    yMax = std::max(yMax, y);
    any = true;
    ++perBin[CoordPairToInt(x / b * b, y / b * b)];
  });
  ChipCounts counts(any ? xMax + 1 : 0, any ? yMax + 1 : 0, b);
  for (const auto& [corner, records] : perBin) counts.addRecords(corner, records);
  return counts;
}

// The command's work; every failure is thrown.
void run(const Options& options) {
  refuseOutputOntoInput(options);
  // The matrix is read, and the bin size checked against it, before the input.
  std::optional<ChipCounts> counts;
  if (!options.matrixPath.empty()) {
    const MatrixShape shape = readMatrixShape(options.matrixPath);
    counts.emplace(shape.xExtent, shape.yExtent, options.binSize);
  }
  OutputRecords records(options.inPath);
  std::vector<CheckedRecord> checked;
  if (counts) {
    countWithinMatrix(records, options.matrixPath, *counts, checked);
  } else {
    counts.emplace(countWithinSeenCells(records, options));
  }
  records.close();
  counts->write(options.outPath);
  if (!checked.empty()) warnUnlessRecordsAgree(checked, options.inPath, options.matrixPath);
}

}  // namespace

const char* chipCountsSynopsis() {
  return "tessel chip-counts --in OUTPUT --out FILE [--matrix FILE] [--bin-size B]";
}

int runChipCountsCommand(int argc, char** argv) {
  CLI::App app("Counts the records of an output file of tessel demux or RunDemultiplex per bin of "
               "B x B chip cells, from the :x<X>:y<Y> that ends each FASTQ header or the xc and yc tags "
               "of each BAM or SAM record, and writes them as a gzip TSV (x_bin, y_bin, count).",
               "tessel chip-counts");
  // The layout of `tessel demux --help`; --version answers before the
  // required options are looked for.
  app.formatter(std::make_shared<HelpFormatter>(chipCountsSynopsis()));
  app.get_formatter()->column_width(34);
  app.set_version_flag("--version", std::string("tessel ") + kTesselVersion,
                       "Print the version, and those of the libraries, and exit");
  Options options;
  app.add_option("--in", options.inPath, "Output file to count: tagged FASTQ (gzip or plain), BAM or SAM, "
                 "told apart by its first bytes (a pipe is read as FASTQ)")
      ->required()->type_name("FILE");
  SharedOptions shared;
  const std::vector<CLI::Option*> shares = addSharedOptions(
      app, shared,
      {{SharedOption::Out, "Chip counts file to write (gzip TSV), written atomically"},
       {SharedOption::Matrix, "Barcode-position matrix (HDF5) of the run, whose extents the chip has (default: the "
                              "largest coordinates seen plus one). Not for an output written with --coord-divisor "
                              "above 1, whose coordinates are divided: leave it out there. The first 1000 records "
                              "are checked against it, with a warning if their barcodes are not the matrix's at "
                              "their cells"},
       {SharedOption::BinSize, "Bin side B, in the headers' coordinates (default 50, for chips of "
                               "thousands of cells a side; on a small chip, a side giving tens of bins along it)"}});
  shares[0]->required()->type_name("FILE");
  shares[1]->type_name("FILE");
  shares[2]->type_name("B");
  groupOptions(app, {{"Inputs", {"--in", "--matrix"}}, {"Outputs", {"--out", "--bin-size"}}});
  if (const std::optional<int> ended = parseCommandLine(app, argc, argv, "chip-counts", chipCountsSynopsis())) return *ended;
  options.outPath = shared.outPath;
  options.matrixPath = shared.matrixPath;
  options.binSize = shared.binSize;

  // htslib prints its log lines on standard error by default; the
  // command's message already says what failed, in one line.
  hts_set_log_level(HTS_LOG_OFF);
  return runReportingFailures({}, [&] { run(options); });
}
