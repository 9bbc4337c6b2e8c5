/*
 * Turns a barcode-position matrix into an index file that later runs can map instead of building
 * the index again. The entry point parses the options and runs the build under an interrupt guard,
 * which reports failures and supplies the exit status. The build opens the matrix, gives its
 * conversion warnings and opens the output before the costly part. It then reads all cells into
 * one buffer, checksums them, hands the buffer over to the index and writes index, matrix details
 * and checksum together.
 */
#include "cli/index_command.h"

#include <H5Epublic.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/guarded_command.h"
#include "cli/help_formatter.h"
#include "cli/interrupt_guard.h"
#include "cli/matrix_warnings.h"
#include "cli/processors.h"
#include "cli/program_exit.h"
#include "cli/shared_options.h"
#include "engine/thread_parts.h"
#include "cli/version.h"
#include "demux/atomic_output.h"
#include "demux/file_clash.h"
#include "demux/index_file.h"
#include "demux/index_phase.h"
#include "demux/matrix_conversion.h"

namespace {

const char* kIndexSynopsis = "tessel index --matrix FILE --out FILE [--threads N]";

struct IndexOptions {
  std::string matrixPath;
  std::string outPath;
  int threads = 1;
};

// Writing the index over the matrix would replace the matrix.
void refuseOutputOntoMatrix(const IndexOptions& o) {
  refuseClashingFiles({{"barcode-position matrix", o.matrixPath}}, {{"index file", o.outPath}},
                      ClashScope::ExistingFiles);
}

// The order matters: the clash check comes before anything is opened, and the output is opened
// before the cells are read. A failure at any step leaves by exception.
void buildIndexFile(const IndexOptions& o, InterruptGuard& guard) {
  const auto begin = std::chrono::steady_clock::now();
  refuseOutputOntoMatrix(o);
  std::unique_ptr<BarcodeMatrix> matrix = openBarcodeMatrix(o.matrixPath.c_str());
  // What reading the cells changes is said now, as a run with the matrix
  // says it, and kept in the file for the runs that map it.
  const MatrixConversion conversion = checkMatrixConversion(*matrix->file);
  printMatrixWarnings(matrixSubject(o.matrixPath), conversionWarnings(o.matrixPath, conversion, 0));
  // Opened before the work, so that a path that cannot be written fails first.
  // Named as the command's output: "index file" alone reads like the input
  // of `tessel demux --index`.
  AtomicOutput out("output index file", o.outPath.c_str());
  // From here on a signal also removes the temporary file, since the guard ends the process
  // without running destructors.
  guard.watchFile(out.temporaryPath());
  // Takes the path off the guard's list on every way out of the function, exceptions included. It
  // keeps its own copy of the path.
  struct Forget {
    InterruptGuard& guard;
    std::string path;
    ~Forget() { guard.forgetFile(path); }
  } forget{guard, out.temporaryPath()};

  const PartRunner runParts = threadedPartRunner(o.threads);
  // Widened before multiplying, as the product can pass 32 bits: 70000 by 70000 cells are 4.9
  // billion, above the limit of about 4.29 billion.
  const uint64_t cellCount = static_cast<uint64_t>(matrix->xExtent) * matrix->yExtent;
  PositionIndex::CellBuffer cells(cellCount);
  readMatrixCells(*matrix, cells, runParts);
  // Has to be computed before the next statement, which moves the buffer into the index and leaves
  // nothing dependable to read here.
  const uint32_t cellsChecksum = checksumInParts(cells.data(), cellCount * sizeof(uint32_t), runParts);
  const PositionIndex index = PositionIndex::fromCells(std::move(cells), matrix->xExtent, runParts);
  const std::string nothing = nothingToHitWarning(index, cellCount);
  // Only a warning: the index file is still written.
  if (!nothing.empty()) printMatrixWarnings(matrixSubject(o.matrixPath), {nothing});
  IndexedMatrix indexed = indexedMatrixOf(*matrix, cellsChecksum);
  // Stores the conversion found before the cells were read, so that runs mapping the file can give
  // the same warnings without the matrix.
  indexed.conversion = conversion;
  writeIndexFile(out, index, indexed, runParts);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Comes after the write because it reports the committed size. The casts match %llu whatever
  // type the 64-bit counts have on the platform.
  std::fprintf(stderr, "tessel index: %llu codes of %llu cells (x:%u y:%u z:%u) in '%s', %llu bytes, %.1f s\n",
               static_cast<unsigned long long>(index.size()), static_cast<unsigned long long>(cellCount),
               matrix->dims[0], matrix->dims[1], matrix->dims[2], o.outPath.c_str(),
               static_cast<unsigned long long>(out.committedSize()), seconds);
}

}  // namespace

int runIndexCommand(int argc, char** argv) {
  IndexOptions o;
  SharedOptions shared;
  shared.threads = usableProcessors();
  CLI::App app("Builds the index of a barcode-position matrix on all threads and writes it as an index "
               "file, which runs of tessel demux --index map read-only and share.",
               "tessel index");
  app.formatter(std::make_shared<HelpFormatter>(kIndexSynopsis));
  app.set_version_flag("--version", std::string("tessel ") + kTesselVersion,
                       "Print the version, and those of the libraries, and exit");
  const std::vector<CLI::Option*> options =
      addSharedOptions(app, shared, {{SharedOption::Matrix, "Barcode-position matrix (HDF5, dataset bpMatrix_1)"},
                                     {SharedOption::Out, "Index file to write, atomically"},
                                     {SharedOption::Threads, "Threads (default: the processors this process may use)"}});
  // The returned options are used by position, in the order of the list above: 0 is --matrix and 1
  // is --out. Reordering that list would make the wrong options required.
  options[0]->required();
  options[1]->required();
  groupOptions(app, {{"Inputs", {"--matrix"}}, {"Outputs", {"--out"}}, {"Run", {"--threads"}}});
  if (const std::optional<int> ended = parseCommandLine(app, argc, argv, "index", kIndexSynopsis)) return *ended;
  o.matrixPath = shared.matrixPath;
  o.outPath = shared.outPath;
  o.threads = shared.threads;

  // Silences HDF5's automatic error stack before the first HDF5 call of the build, leaving one
  // message per failure.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  return runGuarded({"out of memory building the index of '" + o.matrixPath + "'", {}},
                    [&](InterruptGuard& guard) { buildIndexFile(o, guard); });
}
