#include "cli/demux_options.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>

#include "cli/help_formatter.h"
#include "cli/library_versions.h"
#include "cli/version.h"
#include "stats/stats_keys.h"

namespace {

// Thrown by --stats-schema's flag, which prints without the run's options.
struct StatsSchemaRequested {};

bool parseInt32(const char* first, const char* last, int32_t& value) {
  if (first == last) return false;
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr == last;
}

// The files of a lane list: each argument of the option split at its
// commas. An empty element (",," or a comma at either end) is an error, not
// dropped, so the files counted are the files given.
std::vector<std::string> lanePaths(const std::string& option, const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    size_t begin = 0;
    for (;;) {
      const size_t comma = argument.find(',', begin);
      const std::string path = argument.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
      if (path.empty()) {
        throw UsageError(option + ": empty file name in the list '" + argument + "' (element " +
                         std::to_string(paths.size() + 1) + ")");
      }
      paths.push_back(path);
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
  }
  return paths;
}

// --max-reads: a decimal count from 0 to 2^63 - 1.
int64_t parseMaxReads(const std::string& text) {
  int64_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  if (first == last || result.ec != std::errc() || result.ptr != last || value < 0) {
    throw UsageError("--max-reads: expected a count of pairs from 0 to " +
                     std::to_string(std::numeric_limits<int64_t>::max()) + ", got '" + text + "'");
  }
  return value;
}

// --read-group (`id`, null when not given) and --rg-tag, the ID and the
// sample defaulted from the read-1 files' names.
ReadGroup readGroupOf(const std::string* id, const std::vector<std::string>& fields,
                      const std::vector<std::string>& read1Paths) {
  ReadGroup group;
  group.id = id == nullptr ? readGroupIdOfReadFiles(read1Paths) : *id;
  if (const std::string problem = readGroupIdProblem(group.id); !problem.empty()) {
    throw UsageError("--read-group: " + problem);
  }
  group.set("SM", sampleOfReadFile(read1Paths.empty() ? std::string() : read1Paths[0]));
  // Picard and GATK refuse a read group without a platform.
  group.set("PL", "ILLUMINA");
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
void checkPosteriorOptions(DemuxOptions& o, const std::string& threshold) {
  const bool posterior = o.run.correction == Correction::Posterior;
  if (!posterior && !threshold.empty()) {
    throw UsageError("--posterior-threshold is a setting of --correction posterior");
  }
  if (!posterior && !o.cellCountsPath.empty()) throw UsageError("--cell-counts is read by --correction posterior only");
  if (!threshold.empty()) {
    char* end = nullptr;
    const double value = std::strtod(threshold.c_str(), &end);
    if (end == threshold.c_str() || *end != '\0' || !(value > 0.5 && value <= 1.0)) {
      throw UsageError("--posterior-threshold: expected a number above 0.5 and at most 1, got '" + threshold + "'");
    }
    o.run.posterior.threshold = value;
  }
  if (!posterior || !o.cellCountsPath.empty()) return;
  for (const std::string& path : o.run.read1Paths) {
    struct stat info;
    if (path == "-" || (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) {
      throw UsageError("--correction posterior reads read 1 twice (its exact reads per cell first), so '" +
                       path + "' must be a regular file; count them beforehand with tessel cell-counts "
                       "and give --cell-counts, or save the stream to a file");
    }
  }
}

}  // namespace

std::string tilePath(const std::string& pattern, uint32_t tile) {
  static const std::string kPlaceholder = "{tile}";
  std::string path;
  size_t begin = 0;
  for (size_t at; (at = pattern.find(kPlaceholder, begin)) != std::string::npos; begin = at + kPlaceholder.size()) {
    path += pattern.substr(begin, at - begin) + std::to_string(tile);
  }
  return path + pattern.substr(begin);
}

const char* demuxSynopsis() {
  return "tessel demux --read1 FILE[,FILE...] --read2 FILE[,FILE...] (--matrix FILE | --index FILE)\n"
         "             --out FILE --barcode START:LENGTH --tag START:LENGTH [--max-reads N] [--coord-divisor D]\n"
         "             [--threads N] [--level L] [--stats FILE] [--progress | --no-progress]\n"
         "             [--chip-counts FILE] [--bin-size B] [--correction MODE] [--format F]\n"
         "             [--barcodes FILE] [--no-check-names] [--posterior-threshold P] [--cell-counts FILE]\n"
         "             [--read-group ID] [--rg-tag KEY:VALUE]... [--tiles N]";
}

Segment parseSegmentOption(const std::string& option, const std::string& text) {
  const size_t colon = text.find(':');
  Segment segment;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (colon == std::string::npos || !parseInt32(begin, begin + colon, segment.start) ||
      !parseInt32(begin + colon + 1, end, segment.length)) {
    throw UsageError(option + ": expected START:LENGTH, two integers of 32 bits, got '" + text + "'");
  }
  if (segment.start < 0) {
    throw UsageError(option + ": the start is 0-based and cannot be negative, got '" + text + "'");
  }
  return segment;
}

Segment parseBarcodeOption(const std::string& text) {
  const Segment segment = parseSegmentOption("--barcode", text);
  if (segment.length < 1 || segment.length > 16) {
    throw UsageError("--barcode: the length must be from 1 to 16 (the bases a barcode code holds), got '" +
                     text + "'");
  }
  return segment;
}

DemuxCommandLine parseDemuxOptions(int argc, const char* const* argv, int defaultThreads) {
  DemuxCommandLine line;
  DemuxOptions& o = line.options;
  RunSettings& run = o.run;
  o.threads = defaultThreads;
  std::string barcode, tag, maxReads, format, correction = "first";
  std::vector<std::string> read1, read2, rgFields;
  std::string readGroupId;
  bool progress = false, noProgress = false, noCheckNames = false;

  CLI::App app("Tags the read 2 of every pair whose read-1 barcode is found in the barcode-position "
               "matrix with its chip position, and writes them as gzip FASTQ (or FASTQ, unaligned "
               "BAM, SAM).",
               "tessel demux");
  app.formatter(std::make_shared<HelpFormatter>(demuxSynopsis()));
  app.set_version_flag("--version", std::string("tessel ") + kTesselVersion,
                       "Print the version, and those of the libraries, and exit");
  app.add_option("--read1", read1, "Read-1 files (FASTQ or FASTA, plain or gzip); several "
                 "lanes as a comma-separated list, read in order as if one file")
      ->required()->option_text("FILE[,FILE...]");
  app.add_option("--read2", read2, "Read-2 files (FASTQ, plain or gzip; FASTA only for BAM or SAM "
                 "output), one per read-1 file, paired record by record with it")
      ->required()->option_text("FILE[,FILE...]");
  app.add_option("--matrix", run.matrixPath, "Barcode-position matrix (HDF5, dataset bpMatrix_1); "
                 "with --index, checked to be the index's matrix (its cells are read)")
      ->option_text("FILE");
  app.add_option("--index", o.indexPath, "Index file of the matrix (tessel index), mapped read-only and "
                 "shared with the other runs of the machine; without it the run builds the index")
      ->option_text("FILE");
  app.add_option("--out", run.outPath, "Output file, written atomically; - for standard output")
      ->required()->option_text("FILE");
  app.add_option("--format", format, "Output format: fastq.gz, fastq, bam (unaligned, with the "
                 "barcode, tag and position in tags) or sam (default: from the --out name: .bam, "
                 ".sam, .fastq/.fq, else fastq.gz)")
      ->option_text("F");
  app.add_option("--barcode", barcode, "Barcode segment of read 1: 0-based start and length (1-16); "
                 "a read 1 it does not fit wholly is an error")
      ->required()->option_text("START:LENGTH");
  app.add_option("--tag", tag, "Tag segment of read 1: 0-based start and length; a negative length "
                 "takes the rest of read 1 from the start, a read 1 shorter than the segment is an error")
      ->required()->option_text("START:LENGTH");
  app.add_option("--max-reads", maxReads, "Read pairs to process at most, 0 to 2^63 - 1 (default: all)")
      ->option_text("N");
  app.add_option("--coord-divisor", run.coordDivisor,
                 "Divisor of the written coordinates (default 1); --chip-counts counts the undivided "
                 "cells, but `tessel chip-counts` on such an output sees the divided ones: give it "
                 "no --matrix")
      ->check(CLI::Range(1, INT32_MAX))->option_text("D")->default_str("1");
  app.add_option("--threads", o.threads, "Threads (default: the processors this process may use); "
                 "1 writes one gzip stream, byte for byte the R function's file")
      ->check(CLI::Range(1, 1024))->option_text("N");
  app.add_option("--level", o.level, "Compression level of the output, 0-9 (default 6)")
      ->check(CLI::Range(0, 9))->option_text("L")->default_str("6");
  app.add_option("--stats", o.statsPath, "Write the run's figures to FILE as JSON")->option_text("FILE");
  app.add_flag_callback("--stats-schema", [] { throw StatsSchemaRequested(); },
                        "Print the keys of --stats (type, merge rule, description) as JSON and exit");
  app.add_option("--correction", correction,
                 "Barcodes without an exact hit: 'first' takes the first cell one bit away, in bit "
                 "order (the R function's rule); 'unique' takes a cell one bit away only when it is "
                 "the only one; 'exact' corrects nothing; 'substitution' takes a cell one base away "
                 "(any other base at one position) only when it is the only one; 'posterior' takes the "
                 "cell one base away that the run's exact reads per cell and the quality of the "
                 "differing base make most probable, when its posterior reaches "
                 "--posterior-threshold (default first)")
      ->check(CLI::IsMember({"first", "unique", "exact", "substitution", "posterior"}))
      ->option_text("MODE")->default_str("first");
  std::string threshold;
  app.add_option("--posterior-threshold", threshold, "With --correction posterior: the posterior a cell "
                 "needs to be given the pair, above 0.5 and at most 1 (default 0.975)")
      ->option_text("P");
  app.add_option("--cell-counts", o.cellCountsPath, "With --correction posterior: the run's exact reads "
                 "per cell, counted beforehand (tessel cell-counts); without it the run first counts "
                 "them itself, reading read 1 twice")
      ->option_text("FILE");
  auto* on = app.add_flag("--progress", progress, "Draw the progress line even when standard error "
                          "is not a terminal");
  auto* off = app.add_flag("--no-progress", noProgress, "Never draw the progress line");
  on->excludes(off);
  auto* counts = app.add_option("--chip-counts", o.chipCountsPath,
                                "Write the records per bin of B x B chip cells to FILE (gzip TSV)")
                     ->option_text("FILE");
  app.add_flag("--no-check-names", noCheckNames, "Do not compare the names of each pair's reads (by "
               "default they must match up to a trailing /1 or /2, so that lost or reordered records "
               "fail the run)");
  app.add_option("--bin-size", o.binSize, "Bin side B of --chip-counts, in matrix cells (default 50, for chips "
                 "of thousands of cells a side; on a small chip, a side giving tens of bins along it)")
      ->check(CLI::Range(1u, 65536u))->option_text("B")->default_str("50")->needs(counts);
  app.add_option("--barcodes", o.barcodesPath, "Write every cell hit (barcode, x, y, reads) to FILE "
                 "(gzip TSV, sorted by barcode)")
      ->option_text("FILE");
  auto* rgId = app.add_option("--read-group", readGroupId, "Read group ID of BAM and SAM output: the "
                              "header's @RG and every record's RG:Z (default: the first read-1 file's name "
                              "without directory, extensions and mate, and without its lane when there are "
                              "several lanes: S1_L001_R1_001.fastq.gz gives S1_L001)")
                   ->option_text("ID");
  auto* rgTag = app.add_option("--rg-tag", rgFields, "A field of the read group, repeatable: SM (sample; "
                               "default: the name as for the ID without its _S<n> and lane), LB (library), "
                               "PL (platform; default ILLUMINA, DNBSEQ for MGI), PU (platform unit), or CN, "
                               "DS, DT, PI, PM")
                    ->option_text("KEY:VALUE");
  app.add_option("--tiles", o.tiles, "Split the records by chip tile: N strips of equal width along x "
                 "(after --coord-divisor), one output per strip in the same pass, at the --out path with "
                 "{tile} replaced by 1 to N (and the --barcodes path likewise); all written or none")
      ->check(CLI::Range(1u, 4096u))->option_text("N");
  groupOptions(app, {{"Inputs", {"--read1", "--read2", "--matrix", "--index", "--no-check-names"}},
                     {"Segments", {"--barcode", "--tag", "--correction", "--posterior-threshold", "--cell-counts"}},
                     {"Outputs", {"--out", "--format", "--level", "--coord-divisor", "--read-group", "--rg-tag",
                                  "--stats", "--stats-schema", "--chip-counts", "--bin-size", "--barcodes", "--tiles"}},
                     {"Run", {"--threads", "--max-reads", "--progress", "--no-progress"}}});

  try {
    // CLI11 takes the arguments after the command's name, last first.
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    line.helpRequested = true;
    line.helpText = app.help();
    return line;
  } catch (const CLI::CallForVersion&) {
    line.helpRequested = true;
    line.helpText = versionText();
    return line;
  } catch (const StatsSchemaRequested&) {
    line.helpRequested = true;
    line.helpText = statsSchemaJson();
    return line;
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }

  // A file option given an empty name would be ignored or fail at the end.
  for (const auto& [option, path] : std::initializer_list<std::pair<const char*, const std::string*>>{
           {"--matrix", &run.matrixPath}, {"--index", &o.indexPath}, {"--out", &run.outPath},
           {"--stats", &o.statsPath}, {"--chip-counts", &o.chipCountsPath}, {"--barcodes", &o.barcodesPath}}) {
    if (app.count(option) != 0 && path->empty()) throw UsageError(std::string(option) + ": empty file name");
  }
  if (run.matrixPath.empty() && o.indexPath.empty()) {
    throw UsageError("give the barcode-position matrix (--matrix) or its index file (--index)");
  }
  if (o.tiles > 0) {
    const auto placeholder = [](const std::string& path) { return path.find("{tile}") != std::string::npos; };
    if (run.outPath == "-" || !placeholder(run.outPath)) {
      throw UsageError("--tiles: the --out path must hold {tile}, which each tile's number replaces, got '" +
                       run.outPath + "'");
    }
    if (!o.barcodesPath.empty() && !placeholder(o.barcodesPath)) {
      throw UsageError("--tiles: the --barcodes path must hold {tile}, which each tile's number replaces, got '" +
                       o.barcodesPath + "'");
    }
  }
  run.read1Paths = lanePaths("--read1", read1);
  run.read2Paths = lanePaths("--read2", read2);
  if (run.read1Paths.size() != run.read2Paths.size()) {
    auto files = [](size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
    throw UsageError("--read1 lists " + files(run.read1Paths.size()) + " but --read2 " +
                     files(run.read2Paths.size()) + "; give one read-2 file per read-1 file");
  }
  run.barcode = parseBarcodeOption(barcode);
  run.tag = parseSegmentOption("--tag", tag);
  run.correction = *correctionNamed(correction);
  checkPosteriorOptions(o, threshold);
  if (!maxReads.empty()) run.maxReads = parseMaxReads(maxReads);
  // The program's checks (RunDemultiplex makes none of them).
  run.checkMateNames = !noCheckNames;
  run.requireWholeSegments = true;
  run.pairByLane = true;
  if (format.empty()) {
    // A name that says a format the program does not write is a mistake
    // unless --format says otherwise.
    if (const std::optional<std::string> unwritten = unwrittenFormatOfPath(run.outPath)) {
      throw UsageError("--out: the name '" + run.outPath + "' says " + *unwritten +
                       ", which tessel does not write; name the file .fastq.gz, .fastq, .bam or .sam, or give "
                       "--format to write one of those under this name");
    }
    o.format = formatOfPath(run.outPath);
  } else if (const std::optional<OutputFormat> named = parseFormatName(format)) {
    o.format = *named;
  } else {
    throw UsageError("--format: unknown format '" + format + "'; give fastq.gz, fastq, bam or sam");
  }
  // FASTQ output needs every read 2's quality, so a FASTA read 2 fails at
  // its first record, written or not; BAM and SAM take it (QUAL *).
  run.requireRead2Fastq = o.format == OutputFormat::FastqGz || o.format == OutputFormat::Fastq;
  if (run.requireRead2Fastq && (rgId->count() > 0 || rgTag->count() > 0)) {
    throw UsageError("--read-group and --rg-tag name the read group of BAM and SAM output; " +
                     std::string(formatName(o.format)) + " output has none");
  }
  o.readGroup = readGroupOf(rgId->count() > 0 ? &readGroupId : nullptr, rgFields, run.read1Paths);
  o.commandLine.assign({"tessel"});
  for (int i = 0; i < argc; ++i) o.commandLine.emplace_back(argv[i]);
  if (progress) o.progress = ProgressMode::On;
  if (noProgress) o.progress = ProgressMode::Off;
  return line;
}
