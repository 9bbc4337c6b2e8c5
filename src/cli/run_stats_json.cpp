/*
 * Turns the summary of a completed run into the text of its statistics file. The object is filled
 * from top to bottom, and that sequence is the key order readers see. Values that do not apply are
 * written as null rather than left out, so the top-level keys are the same for every run.
 */
#include "cli/run_stats_json.h"

#include <nlohmann/json.hpp>

#include "cli/library_versions.h"

std::string runStatsJson(const RunSummary& summary, uint64_t matrixCellsChanged, int threads,
                         Correction correction, const std::string& version, const std::string& format,
                         const std::string& barcodesPath, const PosteriorStats* posterior) {
  const PairCounts& c = summary.counts;
  // ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json stats;
  stats["total_reads"] = c.totalReads;
  stats["clean_hits"] = c.cleanHits;
  stats["single_error_hits"] = c.singleErrorHits;
  stats["misses"] = c.misses;
  stats["ambiguous"] = c.ambiguous;
  stats["total_hits"] = c.cleanHits + c.singleErrorHits;
  // 25 misses in 100 pairs give 0.75; the test keeps an empty run from dividing zero by zero,
  // which would give NaN.
  stats["hit_rate"] = c.totalReads > 0
                          ? 1.0 - static_cast<double>(c.misses) / static_cast<double>(c.totalReads)
                          : 0.0;
  stats["index_seconds"] = summary.indexSeconds;
  stats["loop_seconds"] = summary.loopSeconds;
  stats["threads"] = threads;
  stats["correction"] = correctionName(correction);
  if (posterior == nullptr) {
    stats["posterior_threshold"] = nullptr;
    stats["cell_counts"] = nullptr;
  } else {
    stats["posterior_threshold"] = posterior->threshold;
    nlohmann::ordered_json counts;
    // A null file tells readers that the counts came from the run's own read 1.
    if (posterior->cellCountsPath.empty()) {
      counts["file"] = nullptr;
    } else {
      counts["file"] = posterior->cellCountsPath;
    }
    counts["pairs"] = summary.countedPairs;
    counts["exact_reads"] = summary.countedExactReads;
    counts["seconds"] = summary.countSeconds;
    stats["cell_counts"] = std::move(counts);
  }
  stats["input_bytes"] = summary.inputBytes;
  stats["output_bytes"] = summary.outputBytes;
  stats["format"] = format;
  if (barcodesPath.empty()) {
    stats["barcodes"] = nullptr;
  } else {
    stats["barcodes"] = barcodesPath;
  }
  // Made an array explicitly: a default json value is null, so a run without skipped bytes would
  // print null instead of [].
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  for (const SkippedBytes& s : summary.skipped) {
    nlohmann::ordered_json file;
    // A role other than "read 1" is reported as 2.
    file["read"] = s.role == "read 1" ? 1 : 2;
    file["file"] = s.path;
    file["bytes"] = s.bytes;
    file["first_before_record"] = s.firstBeforeRecord;
    file["after_last_record"] = s.afterLastRecord;
    skipped.push_back(std::move(file));
  }
  stats["skipped_bytes"] = std::move(skipped);
  stats["matrix_cells_changed"] = matrixCellsChanged;
  stats["version"] = version;
  nlohmann::ordered_json versions;
  versions["tessel"] = version;
  // The program's own version goes in first; the libraries follow in the order libraryVersions()
  // lists them.
  for (const LibraryVersion& library : libraryVersions()) versions[library.key] = library.version;
  stats["versions"] = std::move(versions);
  // A path that is not UTF-8 gets U+FFFD for its stray bytes rather than failing the file.
  return stats.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
