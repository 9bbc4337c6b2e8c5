/*
 * Produces a cell-counts file in one of two ways: by counting the barcode hits of read-1 files
 * against a matrix or index, or by adding up counts files that exist already. Parsing fills one
 * CellCountsOptions and settles which way applies, and writeCounts() then branches on whether
 * addPaths is empty. Both ways share the clash checks, the output opened up front and the guard
 * that watches its temporary file. Usage errors return before the guarded part starts, so they
 * never touch the output path.
 */
#include "cli/cell_counts_command.h"

#include <H5Epublic.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/guarded_command.h"
#include "cli/help_formatter.h"
#include "cli/interrupt_guard.h"
#include "cli/processors.h"
#include "cli/program_exit.h"
#include "cli/run_cell_counts.h"
#include "cli/run_index.h"
#include "cli/shared_options.h"
#include "cli/standard_descriptors.h"
#include "cli/version.h"
#include "demux/atomic_output.h"
#include "demux/cell_counts_file.h"
#include "demux/file_clash.h"
#include "engine/thread_parts.h"

namespace {

const char* kCellCountsSynopsis =
    "tessel cell-counts --read1 FILE[,FILE...] (--matrix FILE | --index FILE) --barcode START:LENGTH\n"
    "                   [--tag START:LENGTH] --out FILE [--max-reads N] [--threads N]\n"
    "       tessel cell-counts --add FILE[,FILE...] --out FILE [--threads N]";

// After optionsProblem() has passed, either addPaths is filled and the counting fields are unused,
// or addPaths is empty and run holds the read files and barcode.
struct CellCountsOptions {
  RunSettings run;  // read1Paths, matrixPath, barcode, maxReads
  std::string indexPath;
  std::vector<std::string> addPaths;
  std::string outPath;
  int threads = 1;
};

// No file is counted twice, and the counts file must not replace one of the
// files it is made from.
void refuseOutputOntoInput(const CellCountsOptions& o) {
  // The same paths are listed twice with different labels: here each carries its own kind for the
  // check on repeats, below all are plain inputs for the check against the output. The matrix and
  // index take part only in the second.
  std::vector<NamedFile> counted;
  for (const std::string& path : o.run.read1Paths) counted.push_back({"read 1 file", path});
  for (const std::string& path : o.addPaths) counted.push_back({"cell-counts file", path});
  refuseRepeatedInputs(counted);
  std::vector<NamedFile> inputs;
  for (const std::string& path : o.run.read1Paths) inputs.push_back({"input", path});
  for (const std::string& path : o.addPaths) inputs.push_back({"input", path});
  inputs.push_back({"input", o.run.matrixPath});
  inputs.push_back({"input", o.indexPath});
  refuseClashingFiles(inputs, {{"cell-counts file", o.outPath}}, ClashScope::ExistingFiles);
}

void writeCounts(const CellCountsOptions& o, InterruptGuard& guard) {
  const auto begin = std::chrono::steady_clock::now();
  // Comes before the output is opened, so a refused command has created nothing.
  refuseOutputOntoInput(o);
  if (isStandardOutput(o.outPath) && standardOutputWasClosed()) {
    throw std::runtime_error("cannot write the cell-counts file to standard output: standard output is closed "
                             "(give a file, or leave standard output open)");
  }
  const std::unique_ptr<AtomicOutput> opened =
      isStandardOutput(o.outPath) ? std::make_unique<AtomicOutput>("cell-counts file", AtomicOutput::StandardOutput{})
                                  : std::make_unique<AtomicOutput>("cell-counts file", o.outPath.c_str());
  AtomicOutput& out = *opened;
  const std::string written = isStandardOutput(o.outPath) ? "standard output" : "'" + o.outPath + "'";
  guard.watchFile(out.temporaryPath());
  // Destroyed before opened, which is declared earlier, so the guard stops watching the path
  // before the AtomicOutput itself goes away, on a thrown error as well as on success.
  struct Forget {
    InterruptGuard& guard;
    std::string path;
    ~Forget() { guard.forgetFile(path); }
  } forget{guard, out.temporaryPath()};
  const PartRunner runParts = threadedPartRunner(o.threads);

  if (!o.addPaths.empty()) {
    // The first file sets the standard: its cell count and x extent shape the sum, and its chip,
    // tag and presence of molecules are what the later files are held to.
    std::unique_ptr<CellCountsFile> first = CellCountsFile::open(o.addPaths[0], runParts);
    CellCounts sum(first->counts().cells(), first->counts().xExtent());
    sum.addAll(first->counts());
    const CountedChip chip = first->chip();
    const bool withMolecules = first->hasMolecules();
    std::vector<uint64_t> keys;
    // Copied out because the file that owns these keys is released just below, before the other
    // files are opened.
    if (withMolecules) keys.assign(first->counts().molecules->keys(), first->counts().molecules->keys() + first->counts().molecules->size());
    // With this, and next ending with each pass of the loop, only one input file is open at a
    // time, however many are added.
    first.reset();
    for (size_t i = 1; i < o.addPaths.size(); ++i) {
      std::unique_ptr<CellCountsFile> next = CellCountsFile::open(o.addPaths[i], runParts);
      const std::string whose = "'" + o.addPaths[0] + "''s";
      // The checks come before addAll(), so counts of another chip never enter the sum.
      next->requireFor(chip, whose);
      // Tested ahead of the tags, so a mix of files with and without molecules gets the message
      // that names both files and says which of them lacks molecules.
      if (next->hasMolecules() != withMolecules) {
        throw std::runtime_error("cell-counts file '" + o.addPaths[i] + "' " +
                                 (withMolecules ? "holds no molecules" : "holds molecules") + ", '" + o.addPaths[0] +
                                 "' " + (withMolecules ? "does" : "does not") +
                                 "; count every chunk with the same --tag");
      }
      next->requireTag(chip.tag, whose);
      sum.addAll(next->counts());
      if (withMolecules) {
        const MoleculeSet& more = *next->counts().molecules;
        // The result replaces keys, which carries the molecules of the files so far from one pass
        // to the next.
        keys = MoleculeSet::unite(keys.data(), keys.size(), more.keys(), more.size());
      }
    }
    // Declared outside the condition because sum keeps a pointer to it, which must stay valid
    // until the file is written. Without molecules it is built from no keys and sum.molecules is
    // left as it was.
    MoleculeSet molecules(std::move(keys));
    if (withMolecules) sum.molecules = &molecules;
    writeCellCountsFile(out, sum, chip, runParts);
    // The summary goes to standard error because standard output may be carrying the counts file
    // itself. The temporary string behind c_str() lives until fprintf returns.
    std::fprintf(stderr, "tessel cell-counts: %zu files added into %s: %llu pairs, %llu exact reads%s\n",
                 o.addPaths.size(), written.c_str(), static_cast<unsigned long long>(sum.pairsRead),
                 static_cast<unsigned long long>(sum.exactReads),
                 withMolecules ? (", " + std::to_string(molecules.size()) + " molecules").c_str() : "");
    return;
  }
  std::ostringstream console;  // the index phase's lines are not this command's
  std::unique_ptr<BarcodeMatrix> matrix = loadRunIndex(console, o.run.matrixPath, o.indexPath, runParts);
  RunCellCounts counts;
  // The cancel flag comes from the guard, which lets a signal reach the counting while it runs.
  const CellCounts* counted = counts.load(*matrix, o.run, std::string(), o.threads, guard.cancelFlag(), runParts);
  writeCellCountsFile(out, *counted, countedChipOf(*matrix, o.run.barcode, o.run.tag), runParts);
  // Measured from the start of writeCounts(), so loading the index and writing the file are
  // included, not just the counting.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const std::string molecules =
      counted->molecules == nullptr ? "" : ", " + std::to_string(counted->molecules->size()) + " molecules";
  std::fprintf(stderr, "tessel cell-counts: %llu pairs, %llu exact reads%s over %llu cells in %s, %.1f s\n",
               static_cast<unsigned long long>(counted->pairsRead),
               static_cast<unsigned long long>(counted->exactReads), molecules.c_str(),
               static_cast<unsigned long long>(counted->cells()), written.c_str(), seconds);
}

// The options that go together: counting read 1 (--read1, --matrix or
// --index, --barcode, --max-reads) or adding up counts files (--add).
std::optional<std::string> optionsProblem(const CLI::App& app, const CellCountsOptions& o) {
  // The segments are recognised by their option counts, the paths by being filled, and the read
  // limit by differing from its default. --threads and --out are left out since they serve both
  // ways.
  const bool counting = !o.run.read1Paths.empty() || !o.run.matrixPath.empty() || !o.indexPath.empty() ||
                        app.count("--barcode") > 0 || app.count("--tag") > 0 ||
                        o.run.maxReads != RunSettings().maxReads;
  if (!o.addPaths.empty()) {
    if (counting) {
      return "--add adds up counts files; give it without --read1, --matrix, --index, --barcode, --tag, --max-reads";
    }
    return std::nullopt;
  }
  if (o.run.read1Paths.empty()) return "give the read-1 files (--read1) or counts files to add (--add)";
  if (const std::string problem = standardInputProblem(o.run.read1Paths); !problem.empty()) return problem;
  // Either one is enough, and giving both is not refused here.
  if (o.run.matrixPath.empty() && o.indexPath.empty()) {
    return "give the barcode-position matrix (--matrix) or its index file (--index)";
  }
  // Checked here rather than marked as required in the parser, because --add must be given without
  // it.
  if (app.count("--barcode") == 0) return "--barcode is required with --read1";
  return std::nullopt;
}

// Parses the command line into `o`; returns the exit status when the command
// is not to run (help, version, a usage error).
std::optional<int> parseCellCountsOptions(int argc, char** argv, CellCountsOptions& o) {
  SharedOptions shared;
  // Set before the options are added, so it stands as the default when --threads is not given.
  shared.threads = usableProcessors();
  std::vector<std::string> add;
  CLI::App app("Counts the exact barcode hits of every chip cell in a sample's read 1 (for tessel demux "
               "--correction posterior --cell-counts), or adds up the counts of several files.",
               "tessel cell-counts");
  app.formatter(std::make_shared<HelpFormatter>(kCellCountsSynopsis));
  app.set_version_flag("--version", std::string("tessel ") + kTesselVersion,
                       "Print the version, and those of the libraries, and exit");
  addSharedOptions(app, shared,
                   {{SharedOption::Read1, "Read-1 files (FASTQ or FASTA, plain or gzip), lanes or chunks as a "
                                          "comma-separated list; - for standard input"},
                    {SharedOption::Matrix, "Barcode-position matrix (HDF5)"},
                    {SharedOption::Index, "Index file of the matrix (tessel index)"},
                    {SharedOption::Barcode, "Barcode segment of read 1, as tessel demux takes it"},
                    {SharedOption::MaxReads, "Records of read 1 to count at most (as tessel demux --max-reads)"}});
  // Bound straight to o.run.tag, unlike the shared options, which are copied over after parsing.
  addSegmentOption(app, "--tag", o.run.tag, false, "Tag (UMI) segment of read 1, as tessel demux takes it: "
                   "the molecules (cell, UMI) of the exact reads are kept too, for the posterior rule's "
                   "molecule evidence (default: none)");
  app.add_option("--add", add, "Cell-counts files of one chip and barcode (a sample's chunks) to add up")
      ->check(fileListCheck())->option_text("FILE[,FILE...]");
  // Index 0 is the first entry of this list, --out, the one option that both ways require.
  // Reordering the list would make another option required.
  addSharedOptions(app, shared, {{SharedOption::Out, "Cell-counts file to write, atomically; - for standard output"},
                                 {SharedOption::Threads, "Threads (default: the processors this process may use)"}})[0]
      ->required();
  groupOptions(app, {{"Inputs", {"--read1", "--matrix", "--index", "--add"}},
                     {"Segments", {"--barcode", "--tag"}},
                     {"Outputs", {"--out"}},
                     {"Run", {"--threads", "--max-reads"}}});
  if (const std::optional<int> ended = parseCommandLine(app, argc, argv, "cell-counts", kCellCountsSynopsis)) {
    return ended;
  }
  o.run.read1Paths = shared.read1Paths;
  o.run.matrixPath = shared.matrixPath;
  o.indexPath = shared.indexPath;
  o.run.barcode = shared.barcode;
  // A negative value means no limit was given, and the default of RunSettings stays in place.
  if (shared.maxReads >= 0) o.run.maxReads = shared.maxReads;
  o.addPaths = filesOfLists(add);
  o.outPath = shared.outPath;
  o.threads = shared.threads;
  // Needs the parsed app as well as the options, since it asks how often --barcode and --tag were
  // given.
  if (const std::optional<std::string> problem = optionsProblem(app, o)) {
    return reportUsageError("cell-counts", *problem, kCellCountsSynopsis);
  }
  // Done last, so optionsProblem() judges the read paths as they were typed, before this replaces
  // them.
  o.run.read1Paths = readPathsOf(o.run.read1Paths);
  return std::nullopt;
}

}  // namespace

int runCellCountsCommand(int argc, char** argv) {
  CellCountsOptions o;
  if (const std::optional<int> ended = parseCellCountsOptions(argc, argv, o)) return *ended;

  // Turns off HDF5's automatic printing of its error stack, which would otherwise appear on
  // standard error beside the command's own message.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // The out-of-memory message is put together before the work starts, so that it need not be built
  // once memory has run out.
  return runGuarded({"out of memory counting the cells' reads into '" + o.outPath + "'", {}},
                    [&](InterruptGuard& guard) { writeCounts(o, guard); });
}
