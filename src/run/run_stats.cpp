/*
 * Turns a run's summary and options into keys of its StatsRecord. setRunStats sets the plain
 * counts and times itself and leaves the posterior rule's keys and the skipped bytes to two
 * helpers. Nested values are built as ordered JSON, which keeps keys in the order they are added.
 */
#include "run/run_stats.h"

#include <nlohmann/json.hpp>

#include "cli/library_versions.h"
#include "cli/version.h"

namespace {

using Json = nlohmann::ordered_json;

// posterior_threshold and cell_counts: the posterior rule's, null for the others.
void setPosteriorStats(StatsRecord& stats, const RunSummary& summary, const DemuxOptions& o) {
  // Both keys are set on either path, so the rule changes their values but not which keys exist.
  if (!usesCellCounts(o.run.correction)) {
    stats.set("posterior_threshold", nullptr);
    stats.set("cell_counts", nullptr);
    return;
  }
  stats.set("posterior_threshold", o.run.posterior.threshold);
  Json counts;
  counts["file"] = o.cellCountsPath.empty() ? Json(nullptr) : Json(o.cellCountsPath);
  counts["pairs"] = summary.countedPairs;
  counts["exact_reads"] = summary.countedExactReads;
  counts["seconds"] = summary.countSeconds;
  // A negative count becomes null, while 0 stays 0.
  counts["molecules"] = summary.countedMolecules < 0 ? Json(nullptr) : Json(summary.countedMolecules);
  stats.set("cell_counts", std::move(counts));
}

Json skippedBytes(const RunSummary& summary) {
  // Made an array at once: a default Json is null, so a run that skipped nothing would give null
  // instead of [].
  Json skipped = Json::array();
  for (const SkippedBytes& s : summary.skipped) {
    Json file;
    // Only the exact text "read 1" gives 1; any other role gives 2.
    file["read"] = s.role == "read 1" ? 1 : 2;
    file["file"] = s.path;
    file["bytes"] = s.bytes;
    file["first_before_record"] = s.firstBeforeRecord;
    file["after_last_record"] = s.afterLastRecord;
    skipped.push_back(std::move(file));
  }
  return skipped;
}

}  // namespace

void setRunStats(StatsRecord& stats, const RunSummary& summary, const DemuxOptions& o) {
  const PairCounts& c = summary.counts;
  stats.set("total_reads", c.totalReads);
  stats.set("clean_hits", c.cleanHits);
  stats.set("single_error_hits", c.singleErrorHits);
  stats.set("misses", c.misses);
  stats.set("ambiguous", c.ambiguous);
  stats.set("duplicate_code", c.duplicateCode);
  stats.set("molecule_hits", c.moleculeHits);
  // hit_rate below comes from the misses, not from this sum: 200 reads with 50 misses give 0.75.
  stats.set("total_hits", c.cleanHits + c.singleErrorHits);
  // No pairs, no rate: null, as R's NA.
  stats.set("hit_rate", c.totalReads > 0 ? Json(1.0 - static_cast<double>(c.misses) / static_cast<double>(c.totalReads))
                                         : Json(nullptr));
  stats.set("index_seconds", summary.indexSeconds);
  stats.set("loop_seconds", summary.loopSeconds);
  stats.set("threads", o.threads);
  stats.set("correction", correctionName(o.run.correction));
  setPosteriorStats(stats, summary, o);
  stats.set("input_bytes", summary.inputBytes);
  stats.set("output_bytes", summary.outputBytes);
  stats.set("skipped_bytes", skippedBytes(summary));
  stats.set("version", kTesselVersion);
  Json versions;
  versions["tessel"] = kTesselVersion;
  for (const LibraryVersion& library : libraryVersions()) versions[library.key] = library.version;
  stats.set("versions", std::move(versions));
}
