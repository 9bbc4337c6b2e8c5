/*
 * Turns a finished run's figures into one JSON text by setting key after key on a stats record and
 * taking its text at the end. Nested objects are built as ordered JSON, which keeps keys as
 * inserted, so the order of the statements matters. Values that do not apply are written as null
 * rather than left out, so a reader finds the same top-level keys for each run.
 */
#include "cli/run_stats_json.h"

#include <nlohmann/json.hpp>

#include "cli/library_versions.h"
#include "stats/stats_record.h"

std::string runStatsJson(const RunSummary& summary, uint64_t matrixCellsChanged,
                         const std::vector<std::string>& matrixWarnings, int threads,
                         Correction correction, const std::string& version, const std::string& format,
                         const std::string& barcodesPath, const PosteriorStats* posterior) {
  using Json = nlohmann::ordered_json;
  const PairCounts& c = summary.counts;
  StatsRecord stats;
  stats.set("total_reads", c.totalReads);
  stats.set("clean_hits", c.cleanHits);
  stats.set("single_error_hits", c.singleErrorHits);
  stats.set("misses", c.misses);
  stats.set("ambiguous", c.ambiguous);
  stats.set("duplicate_code", c.duplicateCode);
  // This adds the two kinds of hit, while the rate below works from the misses: 200 reads with 50
  // misses give 1 - 50/200 = 0.75.
  stats.set("total_hits", c.cleanHits + c.singleErrorHits);
  // No pairs, no rate: null, as R's NA.
  stats.set("hit_rate", c.totalReads > 0 ? Json(1.0 - static_cast<double>(c.misses) / static_cast<double>(c.totalReads))
                                         : Json(nullptr));
  stats.set("index_seconds", summary.indexSeconds);
  stats.set("loop_seconds", summary.loopSeconds);
  stats.set("threads", threads);
  stats.set("correction", correctionName(correction));
  if (posterior == nullptr) {
    stats.set("posterior_threshold", nullptr);
    stats.set("cell_counts", nullptr);
  } else {
    stats.set("posterior_threshold", posterior->threshold);
    Json counts;
    counts["file"] = posterior->cellCountsPath.empty() ? Json(nullptr) : Json(posterior->cellCountsPath);
    counts["pairs"] = summary.countedPairs;
    counts["exact_reads"] = summary.countedExactReads;
    counts["seconds"] = summary.countSeconds;
    stats.set("cell_counts", std::move(counts));
  }
  stats.set("input_bytes", summary.inputBytes);
  stats.set("output_bytes", summary.outputBytes);
  stats.set("format", format);
  stats.set("barcodes", barcodesPath.empty() ? Json(nullptr) : Json(barcodesPath));
  // An explicit array, so that a run with nothing skipped gives [] and not the null of a default
  // Json.
  Json skipped = Json::array();
  for (const SkippedBytes& s : summary.skipped) {
    Json file;
    // Any role other than "read 1" is written as 2.
    file["read"] = s.role == "read 1" ? 1 : 2;
    file["file"] = s.path;
    file["bytes"] = s.bytes;
    file["first_before_record"] = s.firstBeforeRecord;
    file["after_last_record"] = s.afterLastRecord;
    skipped.push_back(std::move(file));
  }
  stats.set("skipped_bytes", std::move(skipped));
  stats.set("matrix_cells_changed", matrixCellsChanged);
  stats.set("matrix_warnings", matrixWarnings);
  stats.set("version", version);
  Json versions;
  versions["tessel"] = version;
  for (const LibraryVersion& library : libraryVersions()) versions[library.key] = library.version;
  stats.set("versions", std::move(versions));
  return stats.text();
}
