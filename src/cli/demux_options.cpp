/*
 * Turns the arguments of `tessel demux` into checked run settings. Three functions register the
 * options, bound either to the DemuxOptions that is returned or to a DemuxParse that lives only
 * during parsing. Once CLI11 has checked each option by itself, settleDemuxOptions copies the
 * parsed values over and applies the rules that involve several options. A mistake found in either
 * stage leaves as a UsageError, while help, version and statistics schema come back as text with
 * helpRequested set.
 */
#include "cli/demux_options.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "cli/help_formatter.h"
#include "cli/library_versions.h"
#include "cli/shared_options.h"
#include "cli/version.h"
#include "run/hit_rate_floor.h"
#include "stats/stats_keys.h"

namespace {

// Thrown by --stats-schema's flag, which prints without the run's options.
struct StatsSchemaRequested {};

// --read-group (`id`, null when not given) and --rg-tag, the ID and the
// sample defaulted from the read-1 files' names.
ReadGroup readGroupOf(const std::string* id, const std::vector<std::string>& fields,
                      const std::vector<std::string>& read1Paths) {
  ReadGroup group;
  // A null `id` asks for the default, whereas an ID given as an empty string is kept and goes
  // through the check below. The default passes through the same check, so file names that yield
  // an unusable ID are reported under --read-group too.
  group.id = id == nullptr ? readGroupIdOfReadFiles(read1Paths) : *id;
  if (const std::string problem = readGroupIdProblem(group.id); !problem.empty()) {
    throw UsageError("--read-group: " + problem);
  }
  // The defaults are set before the fields of --rg-tag, so that a given SM or PL takes their
  // place. The empty-list test keeps read1Paths[0] from reading past the end.
  group.set("SM", sampleOfReadFile(read1Paths.empty() ? std::string() : read1Paths[0]));
  // Picard and GATK refuse a read group without a platform.
  group.set("PL", "ILLUMINA");
  // Holds the keys given on the command line, not the defaults: SM:a after the default SM is fine,
  // but SM:a followed by SM:b is refused.
  std::vector<std::string> given;
  for (const std::string& text : fields) {
    std::string problem;
    const auto field = parseReadGroupField(text, problem);
    if (!problem.empty()) throw UsageError("--rg-tag: " + problem);
    if (std::find(given.begin(), given.end(), field.first) != given.end()) {
      throw UsageError("--rg-tag: " + field.first + " is given twice");
    }
    given.push_back(field.first);
    group.set(field.first, field.second);
  }
  return group;
}

// --posterior-threshold and --cell-counts belong to the posterior rule;
// without a counts file the run reads read 1 twice, so its files must be
// regular files.
void checkPosteriorOptions(const DemuxOptions& o, bool thresholdGiven) {
  // Compares the paths with "-", so it has to run before settleDemuxOptions passes them through
  // readPathsOf. `thresholdGiven` is separate because the threshold itself always has a value in
  // the settings.
  const bool posterior = o.run.correction == Correction::Posterior;
  if (!posterior && thresholdGiven) throw UsageError("--posterior-threshold is a setting of --correction posterior");
  if (!posterior && !o.cellCountsPath.empty()) throw UsageError("--cell-counts is read by --correction posterior only");
  if (!posterior || !o.cellCountsPath.empty()) return;
  for (const std::string& path : o.run.read1Paths) {
    struct stat info;
    // Pipes, devices and directories are refused here, since a second reading needs the data from
    // the start again. A path for which stat fails passes this check; it is not reported as an
    // irregular file.
    if (path == "-" || (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) {
      throw UsageError("--correction posterior reads read 1 twice (its exact reads per cell first), so '" +
                       path + "' must be a regular file; count them beforehand with tessel cell-counts "
                       "and give --cell-counts, or save the stream to a file");
    }
  }
}

// For help and error texts: %g keeps six significant digits, so 0.5 prints as "0.5". The value
// handed to the run does not pass through here.
std::string thresholdText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// --posterior-threshold: a number in the posterior rule's range, handed on
// exactly (as a hexadecimal float: CLI11 reads through long double). Empty:
// as not given (NaN).
CLI::Validator thresholdCheck() {
  // CLI11 lets a transform rewrite the text before it is converted; returning an empty string
  // accepts it, and any other string is the error message.
  return CLI::Validator(
      [](std::string& text) {
        // NaN is what DemuxParse::threshold starts as, so an empty value ends up the same as
        // leaving the option out, also for checkPosteriorOptions.
        if (text.empty()) {
          text = "nan";
          return std::string();
        }
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // Refuses text without a number, trailing characters ("0.9x") and values out of range. The
        // range is written as a negated conjunction so that a typed "nan", for which both
        // comparisons are false, is refused as well.
        if (end == text.c_str() || *end != '\0' || !(value > kPosteriorThresholdAbove && value <= kPosteriorThresholdAtMost)) {
          return "expected a number above " + thresholdText(kPosteriorThresholdAbove) + " and at most " +
                 thresholdText(kPosteriorThresholdAtMost) + ", got '" + text + "'";
        }
        // Hexadecimal digits carry the double's bits as they are, so reading them back involves no
        // second rounding: 0.5 is handed on as 0x1p-1.
        char exact[64];
        std::snprintf(exact, sizeof exact, "%a", value);
        text = exact;
        return std::string();
      },
      "");
}

// --format: a name of the format table, handed on as the format's number.
CLI::Validator formatCheck() {
  return CLI::Validator(
      [](std::string& text) {
        // The name is swapped for the enumerator's number because the option is bound to the enum
        // itself, which CLI11 reads as an integer.
        const std::optional<OutputFormat> named = parseFormatName(text);
        if (!named) return "unknown format '" + text + "'; give " + formatNamesText();
        text = std::to_string(static_cast<int>(*named));
        return std::string();
      },
      "");
}

// What the options are read into before they are checked together.
struct DemuxParse {
  // Holds the options that addSharedOptions registers; settleDemuxOptions copies them into the
  // run's settings.
  SharedOptions shared;
  std::vector<std::string> read2, rgFields;
  // The default rule has to be a name that correctionNamed knows, as its result is dereferenced
  // without a test.
  std::string correction = "first", readGroupId;
  // NaN stands for "not given"; thresholdCheck refuses it as a typed value, so the two cannot be
  // confused.
  double threshold = std::nan("");
  // formatGiven is not bound to an option: parseDemuxOptions sets it from the option's count after
  // parsing.
  bool formatGiven = false, progress = false, noProgress = false, noCheckNames = false, noMolecules = false;
  // These three point at options owned by the CLI::App, so they are usable only while that object
  // lives. They are null until addOutputOptions has run.
  CLI::Option* chipCounts = nullptr;
  CLI::Option* readGroup = nullptr;
  CLI::Option* rgTag = nullptr;
};

// Registers what the run reads, where it writes and how records are cut. Neither --matrix nor
// --index is marked required, because either one is enough; settleDemuxOptions refuses a command
// line with neither.
void addInputOptions(CLI::App& app, DemuxOptions& o, DemuxParse& p) {
  addSharedOptions(app, p.shared, {{SharedOption::Read1, "Read-1 files (FASTQ or FASTA, plain or gzip); several "
                                                         "lanes as a comma-separated list, read in order as if one file; - for standard "
                                                         "input"}})
      [0]->required();
  // Each entry may itself be a comma-separated list; the entries stay unsplit here until
  // filesOfLists takes them apart in settleDemuxOptions.
  app.add_option("--read2", p.read2, "Read-2 files (FASTQ, plain or gzip; FASTA only for BAM or SAM "
                 "output), one per read-1 file, paired record by record with it; - for standard input "
                 "when read 1 is not")
      ->required()->check(fileListCheck())->option_text("FILE[,FILE...]");
  // The options come back in the order listed, and [2] picks --out to make it required. An entry
  // inserted before it would move that requirement to another option.
  addSharedOptions(app, p.shared,
                   {{SharedOption::Matrix, "Barcode-position matrix (HDF5, dataset bpMatrix_1); "
                                           "with --index, checked to be the index's matrix (its cells are read)"},
                    {SharedOption::Index, "Index file of the matrix (tessel index), mapped read-only and "
                                          "shared with the other runs of the machine; without it the run builds the index"},
                    {SharedOption::Out, "Output file, written atomically; - for standard output"}})[2]
      ->required();
  // `o.format` is written only when the option is given; otherwise settleFormat derives it from
  // the output's name.
  app.add_option("--format", o.format, "Output format: fastq.gz, fastq, bam (unaligned, with the "
                 "barcode, tag and position in tags) or sam (default: from the --out name: .bam, "
                 ".sam, .fastq/.fq, else fastq.gz)")
      ->transform(formatCheck())->type_name("TEXT")->option_text("F");
  addSharedOptions(app, p.shared, {{SharedOption::Barcode, "Barcode segment of read 1: 0-based start and length (1-16); "
                                                           "a read 1 it does not fit wholly is an error"}})[0]
      ->required();
  addSegmentOption(app, "--tag", o.run.tag, false, "Tag segment of read 1: 0-based start and length; a negative "
                   "length takes the rest of read 1 from the start, a read 1 shorter than the segment is an error")
      ->required();
  addSharedOptions(app, p.shared, {{SharedOption::MaxReads, "Read pairs to process at most, 0 to 2^63 - 1 (default: all)"}});
  // The lower bound of 1 keeps a zero divisor from reaching the run.
  app.add_option("--coord-divisor", o.run.coordDivisor,
                 "Divisor of the written coordinates (default 1); --chip-counts counts the undivided "
                 "cells, but `tessel chip-counts` on such an output sees the divided ones: give it "
                 "no --matrix")
      ->check(CLI::Range(1, INT32_MAX))->option_text("D")->default_str("1");
}

// Registers how the run matches, computes and reports. An option left out keeps the value its
// variable already has, which is how --threads gets the default that parseDemuxOptions stores
// beforehand.
void addRunOptions(CLI::App& app, DemuxOptions& o, DemuxParse& p) {
  addSharedOptions(app, p.shared, {{SharedOption::Threads, "Threads (default: the processors this process may use); "
                                                           "1 writes one gzip stream, byte for byte the R function's file"}});
  app.add_option("--level", o.level, "Compression level of the output, 0-9 (default 6)")
      ->check(CLI::Range(0, 9))->option_text("L")->default_str("6");
  app.add_option("--stats", o.statsPath, "Write the run's figures to FILE as JSON")
      ->check(fileNameCheck())->option_text("FILE");
  // The exception unwinds out of app.parse() before CLI11 looks for missing required options, so
  // the flag works alone. It is no CLI::ParseError and has its own handler in parseDemuxOptions.
  app.add_flag_callback("--stats-schema", [] { throw StatsSchemaRequested(); },
                        "Print the keys of --stats (type, merge rule, description) as JSON and exit");
  // The list of names here and the names correctionNamed knows must stay the same:
  // settleDemuxOptions relies on this check and dereferences the lookup directly.
  app.add_option("--correction", p.correction,
                 "Barcodes without an exact hit: 'first' takes the first cell one bit away, in bit "
                 "order (the R function's rule); 'unique' takes a cell one bit away only when it is "
                 "the only one; 'exact' corrects nothing; 'substitution' takes a cell one base away "
                 "(any other base at one position) only when it is the only one; 'posterior' takes the "
                 "cell one base away that the run's exact reads per cell and the quality of the "
                 "differing base make most probable, when its posterior reaches "
                 "--posterior-threshold (default first)")
      ->check(CLI::IsMember({"first", "unique", "exact", "substitution", "posterior"}))
      ->option_text("MODE")->default_str("first");
  // Both bounds and the default in the help are built from the constants that the check and the
  // model use, so a changed constant changes the text too.
  app.add_option("--posterior-threshold", p.threshold, "With --correction posterior: the posterior a cell "
                 "needs to be given the pair, above " + thresholdText(kPosteriorThresholdAbove) + " and at most " +
                 thresholdText(kPosteriorThresholdAtMost) + " (default " + thresholdText(PosteriorModel().threshold) + ")")
      ->transform(thresholdCheck())->type_name("TEXT")->option_text("P");
  app.add_option("--cell-counts", o.cellCountsPath, "With --correction posterior: the run's exact reads "
                 "per cell, counted beforehand (tessel cell-counts); without it the run first counts "
                 "them itself, reading read 1 twice")
      ->option_text("FILE");
  // The flag is negative while the setting is positive: settleDemuxOptions stores its inverse in
  // posterior.molecules.
  app.add_flag("--no-molecules", p.noMolecules, "With --correction posterior: do not weigh the cells one base "
               "away by whether they hold the read's molecule (its cell and UMI, the --tag segment, among the "
               "exact reads); by default they are, when the tag has a length");
  auto* on = app.add_flag("--progress", p.progress, "Draw the progress line even when standard error "
                          "is not a terminal");
  auto* off = app.add_flag("--no-progress", p.noProgress, "Never draw the progress line");
  // Giving both is a usage error, so at most one of the two booleans is set; with neither,
  // o.progress keeps its initial mode.
  on->excludes(off);
  app.add_option("--min-hit-rate", o.minHitRate, "The floor of the run's hit rate, 0-1 (default " +
                 thresholdText(kDefaultMinHitRate) + "): below it, and when no pair finds a cell, the run "
                 "warns on standard error of what to check (the barcode segment, the matrix, read 1 and "
                 "read 2 swapped)")
      ->check(CLI::Range(0.0, 1.0))->option_text("F");
  // The flag only records the choice; runDemuxCommand returns this exit status when the run
  // reports that it was not accepted.
  app.add_flag("--fail-on-low-hit-rate", o.failOnLowHitRate, "Make a hit rate below --min-hit-rate a "
               "failure (exit status " + std::to_string(kExitLowHitRate) + ") that leaves no output, for pipelines");
}

void addOutputOptions(CLI::App& app, DemuxOptions& o, DemuxParse& p) {
  // The pointer is kept because --bin-size, registered further down, names this option as the one
  // it needs; --bin-size without --chip-counts is then a usage error.
  p.chipCounts = app.add_option("--chip-counts", o.chipCountsPath,
                                "Write the records per bin of B x B chip cells to FILE (gzip TSV)")
                     ->check(fileNameCheck())->option_text("FILE");
  app.add_flag("--no-check-names", p.noCheckNames, "Do not compare the names of each pair's reads (by "
               "default they must match up to a trailing /1 or /2, so that lost or reordered records "
               "fail the run)");
  addSharedOptions(app, p.shared, {{SharedOption::BinSize, "Bin side B of --chip-counts, in matrix cells (default 50, for chips "
                                                           "of thousands of cells a side; on a small chip, a side giving tens of bins along it)"}})
      [0]->needs(p.chipCounts);
  app.add_option("--barcodes", o.barcodesPath, "Write every cell hit (barcode, x, y, reads) to FILE "
                 "(gzip TSV, sorted by barcode)")
      ->check(fileNameCheck())->option_text("FILE");
  // This pointer and the one for --rg-tag let later checks ask whether the option was given, which
  // the string cannot tell: an empty ID and no ID look alike.
  p.readGroup = app.add_option("--read-group", p.readGroupId, "Read group ID of BAM and SAM output: the "
                               "header's @RG and every record's RG:Z (default: the first read-1 file's name "
                               "without directory, extensions and mate, and without its lane when there are "
                               "several lanes: S1_L001_R1_001.fastq.gz gives S1_L001)")
                    ->option_text("ID");
  p.rgTag = app.add_option("--rg-tag", p.rgFields, "A field of the read group, repeatable: SM (sample; "
                           "default: the name as for the ID without its _S<n> and lane), LB (library), "
                           "PL (platform; default ILLUMINA: give PL:DNBSEQ for MGI), PU (platform unit), DT "
                           "(date, ISO 8601: 2024-05-17 or 2024-05-17T09:30:00+02:00), PI (predicted insert "
                           "size, 0 to 2147483647), or CN, DS, PM")
                ->option_text("KEY:VALUE");
  // Zero is outside the range, so a value of 0 in o.tiles means that the records are not split;
  // checkTilePaths tests for that.
  app.add_option("--tiles", o.tiles, "Split the records by chip tile: N strips of equal width along x "
                 "(after --coord-divisor), one output per strip in the same pass, at the --out path with "
                 "{tile} replaced by 1 to N (and the --barcodes path likewise); all written or none")
      ->check(CLI::Range(1u, 4096u))->option_text("N");
  // Refers by name to options registered by the other two functions as well, so addOutputOptions
  // has to be called last. An option added anywhere above needs its name in one of these groups.
  groupOptions(app, {{"Inputs", {"--read1", "--read2", "--matrix", "--index", "--no-check-names"}},
                     {"Segments", {"--barcode", "--tag", "--correction", "--posterior-threshold", "--cell-counts",
                                   "--no-molecules"}},
                     {"Outputs", {"--out", "--format", "--level", "--coord-divisor", "--read-group", "--rg-tag",
                                  "--stats", "--stats-schema", "--chip-counts", "--bin-size", "--barcodes", "--tiles"}},
                     {"Run", {"--threads", "--max-reads", "--progress", "--no-progress", "--min-hit-rate",
                              "--fail-on-low-hit-rate"}}});
}

// --tiles: the --out path (and the --barcodes path) must say where each tile's number goes.
// Without --tiles a {tile} would be written as it stands.
void checkTilePaths(const DemuxOptions& o) {
  const auto placeholder = [](const std::string& path) { return path.find("{tile}") != std::string::npos; };
  if (o.tiles == 0) {
    // The pairs hold pointers to the paths, and the option's name goes into the message. An empty
    // --barcodes path holds no placeholder and passes.
    for (const auto& [option, path] : {std::make_pair("--out", &o.run.outPath), std::make_pair("--barcodes", &o.barcodesPath)}) {
      if (placeholder(*path)) {
        throw UsageError(std::string(option) + ": the path '" + *path + "' holds {tile}, which only --tiles "
                         "replaces; give --tiles N to split the records by tile, or a path without {tile}");
      }
    }
    return;
  }
  // One fixed path, or standard output, cannot take several strips: each tile needs an output of
  // its own.
  if (o.run.outPath == "-" || !placeholder(o.run.outPath)) {
    throw UsageError("--tiles: the --out path must hold {tile}, which each tile's number replaces, got '" +
                     o.run.outPath + "'");
  }
  // An empty path means that --barcodes was not given, which is allowed with --tiles.
  if (!o.barcodesPath.empty() && !placeholder(o.barcodesPath)) {
    throw UsageError("--tiles: the --barcodes path must hold {tile}, which each tile's number replaces, got '" +
                     o.barcodesPath + "'");
  }
}

// The format: --format, or the one the output's name says.
void settleFormat(DemuxOptions& o, const DemuxParse& p) {
  // Needs run.outPath and p.formatGiven to be set already. It leaves behind the final format and
  // whether read 2 must carry qualities.
  RunSettings& run = o.run;
  if (!p.formatGiven) {
    // A name that says a format the program does not write is a mistake
    // unless --format says otherwise.
    if (const std::optional<std::string> unwritten = unwrittenFormatOfPath(run.outPath)) {
      throw UsageError("--out: the name '" + run.outPath + "' says " + *unwritten +
                       ", which tessel does not write; name the file .fastq.gz, .fastq, .bam or .sam, or give "
                       "--format to write one of those under this name");
    }
    // With --tiles this is still the pattern, so all strips share one format: "s{tile}.bam" gives
    // BAM for each.
    o.format = formatOfPath(run.outPath);
  }
  // FASTQ output needs every read 2's quality, so a FASTA read 2 fails at
  // its first record, written or not; BAM and SAM take it (QUAL *).
  run.requireRead2Fastq = !formatRow(o.format).alignment;
  // Asks for the options' counts rather than the read group's contents, because readGroupOf fills
  // in ID, SM and PL even when the user gave none of them.
  if (run.requireRead2Fastq && (p.readGroup->count() > 0 || p.rgTag->count() > 0)) {
    throw UsageError("--read-group and --rg-tag name the read group of BAM and SAM output; " +
                     std::string(formatName(o.format)) + " output has none");
  }
}

// The options read, checked together and put into `o`.
void settleDemuxOptions(DemuxOptions& o, DemuxParse& p, int argc, const char* const* argv) {
  // The order of the steps matters: the path checks need the copied paths, the posterior and
  // standard-input checks need "-" still in place, and the read group is named from the paths that
  // readPathsOf returns.
  RunSettings& run = o.run;
  run.matrixPath = p.shared.matrixPath;
  o.indexPath = p.shared.indexPath;
  run.outPath = p.shared.outPath;
  o.threads = p.shared.threads;
  o.binSize = p.shared.binSize;
  if (run.matrixPath.empty() && o.indexPath.empty()) {
    throw UsageError("give the barcode-position matrix (--matrix) or its index file (--index)");
  }
  checkTilePaths(o);
  run.read1Paths = p.shared.read1Paths;
  run.read2Paths = filesOfLists(p.read2);
  // The lists are paired by position, so differing lengths would leave a file without its mate.
  // The counts are taken after splitting: "a.fq,b.fq" is two files.
  if (run.read1Paths.size() != run.read2Paths.size()) {
    auto files = [](size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
    throw UsageError("--read1 lists " + files(run.read1Paths.size()) + " but --read2 " +
                     files(run.read2Paths.size()) + "; give one read-2 file per read-1 file");
  }
  run.barcode = p.shared.barcode;
  run.correction = *correctionNamed(p.correction);
  // Called while "-" is still spelled out in read1Paths, as it compares the paths with that text.
  checkPosteriorOptions(o, !std::isnan(p.threshold));
  if (p.noMolecules && run.correction != Correction::Posterior) {
    throw UsageError("--no-molecules is a setting of --correction posterior");
  }
  run.posterior.molecules = !p.noMolecules;
  // Standard input ("-") once the check above has seen it.
  std::vector<std::string> reads = run.read1Paths;
  // Both lists are checked together, because standard input can be read only once: "-" in --read1
  // and again in --read2 is a conflict that neither list shows alone.
  reads.insert(reads.end(), run.read2Paths.begin(), run.read2Paths.end());
  if (const std::string problem = standardInputProblem(reads); !problem.empty()) throw UsageError(problem);
  run.read1Paths = readPathsOf(run.read1Paths);
  run.read2Paths = readPathsOf(run.read2Paths);
  // Without the option the model's own default threshold stays, the one the help prints.
  if (!std::isnan(p.threshold)) run.posterior.threshold = p.threshold;
  // A negative value marks the option as not given and leaves the run's limit alone; 0 is a real
  // limit, of no read pairs.
  if (p.shared.maxReads >= 0) run.maxReads = p.shared.maxReads;
  // The program's checks (RunDemultiplex makes none of them).
  run.checkMateNames = !p.noCheckNames;
  run.requireWholeSegments = true;
  run.pairByLane = true;
  settleFormat(o, p);
  // A null pointer tells readGroupOf that no ID was given. The call comes after settleFormat, so
  // read-group options with FASTQ output are refused before their contents are looked at.
  o.readGroup = readGroupOf(p.readGroup->count() > 0 ? &p.readGroupId : nullptr, p.rgFields, run.read1Paths);
  // argv[0] is the command's name, not the program's, so "tessel" is put in front: the result
  // reads tessel, demux, --read1 and so on.
  o.commandLine.assign({"tessel"});
  for (int i = 0; i < argc; ++i) o.commandLine.emplace_back(argv[i]);
  if (p.progress) o.progress = ProgressMode::On;
  if (p.noProgress) o.progress = ProgressMode::Off;
}

}  // namespace

// Replaces each {tile} in the pattern and copies the text between them; a pattern without one
// comes back unchanged. For "out_{tile}.bam" and tile 3 the placeholder is found at 4, the path
// becomes "out_3", `begin` moves to 10, and the rest, ".bam", is appended after the loop.
std::string tilePath(const std::string& pattern, uint32_t tile) {
  static const std::string kPlaceholder = "{tile}";
  std::string path;
  size_t begin = 0;
  for (size_t at; (at = pattern.find(kPlaceholder, begin)) != std::string::npos; begin = at + kPlaceholder.size()) {
    path += pattern.substr(begin, at - begin) + std::to_string(tile);
  }
  return path + pattern.substr(begin);
}

// Written by hand and used both by the help and by usage errors, so a new option has to be added
// here as well as registered.
const char* demuxSynopsis() {
  return "tessel demux --read1 FILE[,FILE...] --read2 FILE[,FILE...] (--matrix FILE | --index FILE)\n"
         "             --out FILE --barcode START:LENGTH --tag START:LENGTH [--max-reads N] [--coord-divisor D]\n"
         "             [--threads N] [--level L] [--stats FILE] [--progress | --no-progress]\n"
         "             [--chip-counts FILE] [--bin-size B] [--correction MODE] [--format F]\n"
         "             [--barcodes FILE] [--no-check-names] [--posterior-threshold P] [--cell-counts FILE]\n"
         "             [--no-molecules]\n"
         "             [--read-group ID] [--rg-tag KEY:VALUE]... [--tiles N]\n"
         "             [--min-hit-rate F] [--fail-on-low-hit-rate]";
}


// The options are bound by reference to `line.options` and `p`, so both must stay in place until
// parsing is over. When a text was asked for, the function returns before settleDemuxOptions, with
// the options unchecked; callers have to look at helpRequested first.
DemuxCommandLine parseDemuxOptions(int argc, const char* const* argv, int defaultThreads) {
  DemuxCommandLine line;
  DemuxParse p;
  p.shared.threads = defaultThreads;
  CLI::App app("Tags the read 2 of every pair whose read-1 barcode is found in the barcode-position "
               "matrix with its chip position, and writes them as gzip FASTQ (or FASTQ, unaligned "
               "BAM, SAM).",
               "tessel demux");
  app.formatter(std::make_shared<HelpFormatter>(demuxSynopsis()));
  app.set_version_flag("--version", std::string("tessel ") + kTesselVersion,
                       "Print the version, and those of the libraries, and exit");
  addInputOptions(app, line.options, p);
  addRunOptions(app, line.options, p);
  addOutputOptions(app, line.options, p);
  try {
    // CLI11 takes the arguments after the command's name, last first.
    std::vector<std::string> args;
    // Starts at the last argument and stops before argv[0]: for demux --out f the vector is "f",
    // "--out".
    for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    line.helpRequested = true;
    // The text is made here because the app that knows the options is gone once the function
    // returns.
    line.helpText = app.help();
    return line;
  } catch (const CLI::CallForVersion&) {
    line.helpRequested = true;
    // versionText() takes the place of the string registered with the flag, since the libraries'
    // versions are to be printed too.
    line.helpText = versionText();
    return line;
  } catch (const StatsSchemaRequested&) {
    line.helpRequested = true;
    line.helpText = statsSchemaJson();
    return line;
  } catch (const CLI::ParseError& e) {
    // CLI11's help and version signals also derive from ParseError, so this handler has to stay
    // below theirs or both would be reported as usage errors.
    throw UsageError(e.what());
  }
  // Set before settleDemuxOptions, whose settleFormat reads it; o.format alone cannot show whether
  // the user chose that value.
  p.formatGiven = app.count("--format") > 0;
  settleDemuxOptions(line.options, p, argc, argv);
  return line;
}
