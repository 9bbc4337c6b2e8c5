// The run's statistics through their schema: the record refuses what the
// schema does not hold, and the program's --stats file holds every key of
// the schema's program keys, in its order, fields and all.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "process_support.h"
#include "run_test_support.h"
#include "stats/stats_keys.h"
#include "stats/stats_record.h"
#include "test_support.h"

using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

constexpr double kWatchdogSeconds = 60;

// One refused use of the record: act runs against a new StatsRecord, and message is a piece of the
// exception's text that must appear in it, not the whole text. The label in what only marks which
// case failed.
struct Fault {
  const char* what;
  std::function<void(StatsRecord&)> act;
  const char* message;
};

// A refusal has to arrive as std::logic_error, whether from set() or, for a key left unset, from
// text(). An exception of another type is not caught here and fails the test.
TEST(StatsRecord, RefusesWhatTheSchemaDoesNotHold) {
  // A complete cell_counts value, with its fields in order and null for file and molecules. The
  // set-twice case needs it to pass the first set(), so that the second is refused for the
  // repetition and not for its content. The lambda holds it by reference, so it must outlive the
  // list of faults.
  const Json counts = Json::parse(R"({"file": null, "pairs": 1, "exact_reads": 2, "seconds": 0.5, "molecules": null})");
  const std::vector<Fault> faults = {
      {"a key not in the schema", [](StatsRecord& s) { s.set("total_read", 1); }, "'total_read': not in the schema"},
      {"a field set as a key", [](StatsRecord& s) { s.set("cell_counts.pairs", 1); }, "not in the schema"},
      {"a key of the merge", [](StatsRecord& s) { s.set("chunks", 2); }, "written by the workflow's merge"},
      {"a negative count", [](StatsRecord& s) { s.set("misses", -1); }, "not of the schema's type count"},
      {"a string for a number", [](StatsRecord& s) { s.set("loop_seconds", "1"); }, "type number"},
      {"null where none is allowed", [](StatsRecord& s) { s.set("format", nullptr); }, "'format': null"},
      {"a number in a list of strings", [](StatsRecord& s) { s.set("matrix_warnings", Json::array({"a", 1})); },
       "type strings"},
      {"a field missing",
       [](StatsRecord& s) { s.set("cell_counts", Json::parse(R"({"file": null, "pairs": 1, "exact_reads": 2})")); },
       "other fields than the schema's"},
      {"fields out of order",
       [](StatsRecord& s) {
         // All five fields are present and only the first two are swapped, so the order alone is
         // at fault; the message names pairs, which stands where file belongs.
         s.set("cell_counts", Json::parse(R"({"pairs": 1, "file": null, "exact_reads": 2, "seconds": 0.5, "molecules": 3})"));
       },
       "field 'pairs' out of the schema's order"},
      {"a field of the wrong type",
       [](StatsRecord& s) {
         // In JSON 0 is a number and not false, so a boolean field refuses it. The entry sits in
         // an array, yet the message names the field as key.field, without an index.
         s.set("skipped_bytes", Json::parse(R"([{"read": 1, "file": "r1", "bytes": 3, "first_before_record": 1,
                                                 "after_last_record": 0}])"));
       },
       "'skipped_bytes.after_last_record': not of the schema's type boolean"},
      {"a key set twice", [&](StatsRecord& s) { s.set("cell_counts", counts); s.set("cell_counts", counts); },
       "set twice"},
      {"a key left unset", [](StatsRecord& s) { s.set("total_reads", 1); (void)s.text(); },
       "'clean_hits': not set by the run"},
  };
  for (const Fault& fault : faults) {
    // A new record per case, so that keys set by one case cannot cause or hide the refusal
    // expected in the next.
    StatsRecord stats;
    try {
      fault.act(stats);
      // Reached only when nothing was thrown; the failure is recorded and the loop goes on to the
      // remaining cases.
      ADD_FAILURE() << fault.what << ": not refused";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(fault.message), std::string::npos) << fault.what << ": " << e.what();
    }
  }
}

// The names of an object's keys, in order, and of its nested objects' as "key.field".
std::vector<std::string> keyNames(const Json& stats) {
  // The order is that of the file, because ordered_json keeps keys as they were inserted; a
  // sorting JSON type would make the order comparison meaningless.
  std::vector<std::string> names;
  for (auto it = stats.begin(); it != stats.end(); ++it) {
    names.push_back(it.key());
    const Json& value = it.value();
    // A list of objects is represented by its first element. An empty list gives no field names at
    // all, as do null and plain values.
    const Json* fields = value.is_object() ? &value : value.is_array() && !value.empty() ? &value[0] : nullptr;
    // The key versions is listed by its own name, but the names inside it are left out.
    if (fields == nullptr || !fields->is_object() || it.key() == "versions") continue;
    // For example, {"cell_counts": {"file": null, "pairs": 1}} gives cell_counts,
    // cell_counts.file, cell_counts.pairs.
    for (auto field = fields->begin(); field != fields->end(); ++field) names.push_back(it.key() + "." + field.key());
  }
  return names;
}

// The schema's program keys, as --stats-schema prints them, in the same form.
std::vector<std::string> schemaProgramKeys(const Json& schema) {
  std::vector<std::string> names;
  for (const Json& key : schema["keys"]) {
    // Keys with another writer, such as those of the merge, are not expected in the program's own
    // file.
    if (key["written_by"] != "program") continue;
    names.push_back(key["name"]);
    // A key without fields falls back to an empty array and adds just its own name.
    for (const Json& field : key.value("fields", Json::array())) {
      names.push_back(key["name"].get<std::string>() + "." + field["name"].get<std::string>());
    }
  }
  return names;
}

TEST(StatsSchema, TheStatsFileHoldsTheSchemasProgramKeysInOrder) {
  const std::string binary = tesselBinary();
  if (binary.empty()) GTEST_SKIP() << "the tessel binary is not built";
  // --stats-schema needs none of the run's options.
  const ProcessResult printed = runProcess({binary, "demux", "--stats-schema"}, kWatchdogSeconds);
  ASSERT_EQ(printed.exitStatus, 0) << describe(printed);
  // The printed text must match the linked library's schema byte for byte; the expected names are
  // then taken from that same text.
  EXPECT_EQ(printed.out, statsSchemaJson());
  const std::vector<std::string> expected = schemaProgramKeys(Json::parse(printed.out));

  TempDir dir;
  writeSmallMatrix(dir.file("m.h5"));
  // One exact hit (ACGT), one corrected (AAAA), one miss; and a stray line
  // in read 2, so that skipped_bytes has an entry.
  writeGzip(dir.file("r1.fq.gz"), "@a/1\nACGTAC\n+\nIIIIII\n@b/1\nAAAAAC\n+\nIIIIII\n@c/1\nGAGAAC\n+\nIIIIII\n");
  writeGzip(dir.file("r2.fq.gz"), "stray\n@a\nACG\n+\nFFF\n@b\nACG\n+\nFFF\n@c\nACG\n+\nFFF\n");
  struct Case {
    const char* what;
    std::vector<std::string> extra;
  } cases[] = {{"the first rule", {"--format", "fastq"}},
               {"the posterior rule", {"--correction", "posterior", "--format", "fastq"}},
               {"a list of cells hit, BAM", {"--barcodes", dir.file("cells.tsv.gz"), "--format", "bam"}}};
  int run = 0;
  for (const Case& c : cases) {
    // The run's number keeps each case's statistics and output apart from those of the case
    // before.
    const std::string stats = dir.file("stats" + std::to_string(++run) + ".json");
    // Barcode 0:4 and tag 4:2 split the six bases of read 1: ACGTAC gives barcode ACGT and tag AC.
    std::vector<std::string> argv = {binary, "demux", "--read1", dir.file("r1.fq.gz"), "--read2",
                                     dir.file("r2.fq.gz"), "--matrix", dir.file("m.h5"), "--barcode", "0:4",
                                     "--tag", "4:2", "--out", dir.file("out" + std::to_string(run)), "--stats", stats,
                                     "--no-progress"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << c.what << ": " << describe(r);
    const Json written = Json::parse(readFile(stats));
    // Without an entry keyNames would find no skipped_bytes fields, and the comparison with the
    // schema's names below would fail.
    ASSERT_EQ(written["skipped_bytes"].size(), 1u) << c.what;
    if (written["cell_counts"].is_null()) {
      std::vector<std::string> withoutCounts;
      for (const std::string& name : expected) {
        // A null cell_counts has no fields to list, so the names starting with "cell_counts." are
        // dropped from the expected ones. The key cell_counts itself has no dot and stays: it must
        // be in the file even when null.
        if (name.rfind("cell_counts.", 0) != 0) withoutCounts.push_back(name);
      }
      EXPECT_EQ(keyNames(written), withoutCounts) << c.what;
    } else {
      EXPECT_EQ(keyNames(written), expected) << c.what;
    }
  }
}

}  // namespace
