// The --stats file of `tessel demux`: the figures of a completed run as one
// JSON object, written through the stats schema (stats/stats_keys.h, whose
// table describes every key).
#pragma once

#include <string>
#include <vector>

#include "demux/correction.h"
#include "demux/run_summary.h"

// The JSON text (one object, keys in this order, newline at the end):
// total_reads, clean_hits, single_error_hits (the corrections accepted),
// misses, ambiguous (pairs without an exact hit that had two or more cells
// one error away), duplicate_code (misses whose exact code two or more cells
// hold), total_hits, hit_rate (1 - misses / total_reads; null when no
// pairs), index_seconds, loop_seconds, threads, correction (the rule's name),
// input_bytes, output_bytes, format (of the output: "fastq.gz", "fastq",
// "bam", "sam"), barcodes (the --barcodes file, null without),
// skipped_bytes, matrix_cells_changed, matrix_warnings, version, versions. skipped_bytes lists the
// input files that held bytes outside their records, each as {read (1 or
// 2), file, bytes, first_before_record, after_last_record}; empty for
// well-formed inputs. matrix_cells_changed: the cells of the matrix that
// reading them as unsigned 32-bit integers changed (0 for a dataset of such
// integers). matrix_warnings: the program's warnings of the matrix (its
// type, or no barcode to hit), each as its text after the matrix's name;
// empty for a usable matrix. versions: {tessel, htslib, libdeflate, isal,
// zlib, hdf5}, the program's and its libraries' versions (see
// library_versions.h; libdeflate and ISA-L those it was compiled with). With
// `posterior` (the posterior rule's runs), after correction:
// posterior_threshold, and cell_counts {file (null when the run counted its
// own read 1), pairs, exact_reads, seconds (the summary's count figures)};
// otherwise both are null.
struct PosteriorStats {
  double threshold;
  std::string cellCountsPath;  // empty: the run counted its own read 1
};
std::string runStatsJson(const RunSummary& summary, uint64_t matrixCellsChanged,
                         const std::vector<std::string>& matrixWarnings, int threads,
                         Correction correction, const std::string& version, const std::string& format,
                         const std::string& barcodesPath, const PosteriorStats* posterior = nullptr);
