// The --stats file of `tessel demux`: the figures of a completed run as one
// JSON object.
#pragma once

#include <string>

#include "demux/correction.h"
#include "demux/run_summary.h"

// The JSON text (one object, keys in this order, newline at the end):
// total_reads, clean_hits, single_error_hits (the corrections accepted),
// misses, ambiguous (pairs without an exact hit that had two or more cells
// one error away), total_hits, hit_rate (1 - misses / total_reads; 0 when no
// pairs), index_seconds, loop_seconds, threads, correction (the rule's name),
// input_bytes, output_bytes, format (of the output: "fastq.gz", "fastq",
// "bam", "sam"), barcodes (the --barcodes file, null without), version.
std::string runStatsJson(const RunSummary& summary, int threads, Correction correction,
                         const std::string& version, const std::string& format,
                         const std::string& barcodesPath);
