/*
 * Turns a command line into a matrix file: the options are parsed into one struct, the table is
 * read into an array of cells, and the array is written as HDF5 through a temporary file. Parsing
 * comes first and may end the command by itself; the work then runs under an interrupt guard that
 * knows the temporary file's path. The output is opened before the table is read, while the
 * warning about shared barcodes and the summary line, both on standard error, come after the
 * matrix is written.
 */
#include "cli/make_matrix_command.h"

#include <H5Epublic.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "cli/guarded_command.h"
#include "cli/help_formatter.h"
#include "cli/interrupt_guard.h"
#include "cli/matrix_file_writer.h"
#include "cli/matrix_from_table.h"
#include "cli/shared_options.h"
#include "cli/version.h"
#include "demux/atomic_output.h"
#include "demux/file_clash.h"

namespace {

const char* kMakeMatrixSynopsis =
    "tessel make-matrix --table FILE --out FILE [--barcode-column NAME] [--x-column NAME] [--y-column NAME] "
    "[--x-extent N] [--y-extent N]";

struct MakeMatrixOptions {
  std::string tablePath;
  std::string outPath;
  MatrixTableOptions table;
};

// Works from the totals and the few examples that matrixCellsFromTable kept, so fewer barcodes may
// be listed than counted. An example held by two cells reads "ACGT at (0, 0), (3, 1)".
std::string sharedBarcodesWarning(const MatrixCells& m) {
  std::string text = std::to_string(m.sharedBarcodes) + " barcode" + (m.sharedBarcodes == 1 ? " is" : "s are") +
                     " held by two or more cells (" + std::to_string(m.sharedCells) +
                     " cells in all), which no run assigns to a position; e.g.";
  for (const SharedBarcode& s : m.sharedExamples) {
    text += " " + s.barcode + " at";
    for (size_t i = 0; i < s.cells.size(); ++i) {
      text += std::string(i == 0 ? " " : ", ") + "(" + std::to_string(s.cells[i].first) + ", " +
              std::to_string(s.cells[i].second) + ")";
    }
    text += ";";
  }
  // The text ends in ';' with or without examples; that last character becomes the full stop.
  text.back() = '.';
  return text;
}

void makeMatrix(const MakeMatrixOptions& o, InterruptGuard& guard) {
  const auto begin = std::chrono::steady_clock::now();
  // Comes before the output is opened, so that an --out naming the table itself is refused while
  // the table is untouched.
  refuseClashingFiles({{"table", o.tablePath}}, {{"output matrix", o.outPath}}, ClashScope::ExistingFiles);
  // Opened before the work, so that a path that cannot be written fails first.
  AtomicOutput out("output matrix", o.outPath.c_str());
  guard.watchFile(out.temporaryPath());
  // Declared after `out` and so destroyed before it: the guard stops watching the path before the
  // AtomicOutput goes, after success and after an exception alike.
  struct Forget {
    InterruptGuard& guard;
    std::string path;
    ~Forget() { guard.forgetFile(path); }
  } forget{guard, out.temporaryPath()};

  // A fault in the table throws here, before anything of the matrix is written.
  const MatrixCells m = matrixCellsFromTable(o.tablePath, o.table);
  writeMatrixFile(out, m.cells.get(), m.xExtent, m.yExtent);
  // Shared barcodes are no failure: the matrix has been committed by now, with those cells in it.
  if (m.sharedBarcodes > 0) {
    std::fprintf(stderr, "tessel: warning: table '%s': %s\n", o.tablePath.c_str(), sharedBarcodesWarning(m).c_str());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::fprintf(stderr,
               "tessel make-matrix: %llu barcodes of %u bases in %u x %u cells (x:%u y:%u z:1%s) written to '%s', "
               "%.1f s\n",
               static_cast<unsigned long long>(m.rows), m.barcodeLength, m.xExtent, m.yExtent, m.xExtent, m.yExtent,
               m.extentsFound ? ", extents found in the table" : "", o.outPath.c_str(), seconds);
}

}  // namespace

int runMakeMatrixCommand(int argc, char** argv) {
  MakeMatrixOptions o;
  SharedOptions shared;
  CLI::App app(
      "Builds a barcode-position matrix (HDF5, dataset bpMatrix_1, the file --matrix of tessel demux reads) "
      "from a chip's table of barcodes and positions: a header line naming the columns, then one row per "
      "cell; tab- or comma-separated (the header's first tab or comma decides), plain or gzip. Every row is "
      "checked: barcodes of one length of at most 16 bases, only A, C, G and T; positions x and y (from 0) "
      "within the extents given or found; no position listed twice. A fault names the table's line and "
      "leaves no output. Barcodes held by two or more cells are reported (a run hits none of them). The "
      "table is streamed: memory is 4 bytes per cell and 512 MiB for 16-base barcodes.",
      "tessel make-matrix");
  app.formatter(std::make_shared<HelpFormatter>(kMakeMatrixSynopsis));
  app.set_version_flag("--version", std::string("tessel ") + kTesselVersion,
                       "Print the version, and those of the libraries, and exit");
  app.add_option("--table", o.tablePath, "Table of barcodes and positions (TSV or CSV, plain or gzip)")
      ->required()
      ->type_name("FILE")
      ->check(fileNameCheck());
  // One shared option is asked for, so options[0] is --out.
  const std::vector<CLI::Option*> options =
      addSharedOptions(app, shared, {{SharedOption::Out, "Matrix file to write (HDF5), atomically"}});
  options[0]->required();
  app.add_option("--barcode-column", o.table.columns.barcode, "Name of the barcode column (default: barcode)")
      ->type_name("NAME");
  app.add_option("--x-column", o.table.columns.x, "Name of the x column (default: x)")->type_name("NAME");
  app.add_option("--y-column", o.table.columns.y, "Name of the y column (default: y)")->type_name("NAME");
  // The range check concerns a value that is given: an explicit 0 is refused, while leaving the
  // option out keeps the default 0, which asks for the extent to be found.
  app.add_option("--x-extent", o.table.xExtent,
                 "Cells along x, 1 to 65536 (default: the table's largest x plus one, found by a first pass)")
      ->type_name("N")
      ->check(CLI::Range(1u, kMaxMatrixExtent));
  app.add_option("--y-extent", o.table.yExtent,
                 "Cells along y, 1 to 65536 (default: the table's largest y plus one, found by a first pass)")
      ->type_name("N")
      ->check(CLI::Range(1u, kMaxMatrixExtent));
  groupOptions(app, {{"Inputs", {"--table", "--barcode-column", "--x-column", "--y-column"}},
                     {"Outputs", {"--out", "--x-extent", "--y-extent"}}});
  // A value means that the command is over, and is its exit status.
  if (const std::optional<int> ended = parseCommandLine(app, argc, argv, "make-matrix", kMakeMatrixSynopsis)) {
    return *ended;
  }
  // --out is parsed into `shared`, so its path can be copied only after parsing.
  o.outPath = shared.outPath;

  // Stops HDF5 from printing its error stack by itself; writeMatrixFile puts the failure into its
  // exception instead.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  return runGuarded({"out of memory building the matrix of '" + o.tablePath + "'", {}},
                    [&](InterruptGuard& guard) { makeMatrix(o, guard); });
}
