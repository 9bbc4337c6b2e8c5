/*
 * Keeps one ordered table of statistics keys and derives everything else from it: the whole list,
 * a lookup by full name, and a JSON schema text. StatsRecord checks values against the same rows
 * and writes its output in their order, so moving a row changes both the statistics and the
 * schema. The order also carries structure: a dotted name is a field and has to come after its
 * object, with only fields of that object between them. The enum values in a row become text
 * through the small switch functions, a short name for each entry and a longer description for the
 * legend.
 */
#include "stats/stats_keys.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

using T = StatsType;
using M = MergeRule;
// Short names for the writer and nullable columns. The rows below are initialised by position, in
// the order of StatsKey's members, so reordering those members means reordering each row.
constexpr StatsWriter kProgram = StatsWriter::Program;
constexpr StatsWriter kMerge = StatsWriter::Merge;
constexpr bool kNull = true;   // the value may be null
constexpr bool kValue = false;  // never null

// One line a key. A key added later is one line here (and, for the program,
// the value its side of the run sets); then `make stats-schema`.
const std::vector<StatsKey> kKeys = {
    {"total_reads", T::Count, kValue, M::Sum, kProgram, "read pairs read"},
    {"clean_hits", T::Count, kValue, M::Sum, kProgram, "pairs whose barcode is a cell's exactly"},
    {"single_error_hits", T::Count, kValue, M::Sum, kProgram, "pairs given a cell by the correction rule"},
    {"misses", T::Count, kValue, M::Sum, kProgram, "pairs given no cell"},
    {"ambiguous", T::Count, kValue, M::Sum, kProgram,
     "pairs without an exact hit that had two or more cells one error away"},
    {"duplicate_code", T::Count, kValue, M::Sum, kProgram, "misses whose exact code two or more cells hold"},
    {"molecule_hits", T::Count, kValue, M::Sum, kProgram,
     "single_error_hits the posterior rule gave only because the cell held the read's molecule (cell, UMI)"},
    {"total_hits", T::Count, kValue, M::Sum, kProgram, "clean_hits + single_error_hits"},
    {"hit_rate", T::Number, kNull, M::Derived, kProgram, "1 - misses / total_reads; null when no pairs"},
    {"index_seconds", T::Number, kValue, M::Sum, kProgram,
     "seconds of the index phase (merged: the jobs' added, their cost, not a wall time)"},
    {"loop_seconds", T::Number, kValue, M::Sum, kProgram,
     "seconds of the pair loop (merged: the jobs' added, their cost, not a wall time)"},
    {"threads", T::Count, kValue, M::Max, kProgram, "threads of the run (merged: the most a job had)"},
    {"correction", T::String, kValue, M::Equal, kProgram, "the correction rule's name"},
    {"posterior_threshold", T::Number, kNull, M::Equal, kProgram,
     "the posterior a cell needs (the posterior rule); null for the other rules"},
    {"cell_counts", T::Object, kNull, M::Fields, kProgram,
     "the exact reads per cell the posterior rule weighed by; null for the other rules"},
    {"cell_counts.file", T::String, kNull, M::Equal, kProgram,
     "the --cell-counts file; null when the run counted its own read 1"},
    {"cell_counts.pairs", T::Count, kValue, M::Equal, kProgram, "the pairs the counts were made from"},
    {"cell_counts.exact_reads", T::Count, kValue, M::Equal, kProgram, "the exact reads the counts hold"},
    {"cell_counts.seconds", T::Number, kValue, M::Sum, kProgram,
     "seconds taken to count or map the counts (merged: the jobs' added)"},
    {"cell_counts.molecules", T::Count, kNull, M::Equal, kProgram,
     "the molecules (cell, UMI) of the exact reads the rule weighed by; null when it weighed by none"},
    {"input_bytes", T::Count, kValue, M::Sample, kProgram,
     "bytes of the input files read (compressed, for gzip); merged: the sizes of the sample's lane files"},
    {"output_bytes", T::Count, kValue, M::Sample, kProgram,
     "bytes of the output file; merged: the size of the sample's merged output"},
    {"format", T::String, kValue, M::Equal, kProgram, "the output's format: fastq.gz, fastq, bam or sam"},
    {"barcodes", T::String, kNull, M::Sample, kProgram,
     "the --barcodes file (list of cells hit), null without; merged: the sample's merged list, null without"},
    {"skipped_bytes", T::Objects, kValue, M::Concatenate, kProgram,
     "the input files that held bytes outside their records; empty for well-formed inputs"},
    {"skipped_bytes.read", T::Count, kValue, M::Equal, kProgram, "the file's read: 1 or 2"},
    {"skipped_bytes.file", T::String, kValue, M::Equal, kProgram, "the file's path"},
    {"skipped_bytes.bytes", T::Count, kValue, M::Equal, kProgram, "the bytes passed over"},
    {"skipped_bytes.first_before_record", T::Count, kValue, M::Equal, kProgram,
     "the record (1-based) that first followed skipped bytes, or the records + 1"},
    {"skipped_bytes.after_last_record", T::Boolean, kValue, M::Equal, kProgram,
     "whether skipped bytes came after the file's last record"},
    {"matrix_cells_changed", T::Count, kValue, M::Equal, kProgram,
     "cells of the matrix that reading them as unsigned 32-bit integers changed"},
    {"matrix_warnings", T::Strings, kValue, M::Equal, kProgram,
     "the program's warnings of the matrix, each its text after the matrix's name; empty for a usable matrix"},
    {"version", T::String, kValue, M::Equal, kProgram, "the tessel program's version"},
    {"versions", T::Object, kValue, M::Equal, kProgram,
     "the versions of the program (tessel) and of its libraries (htslib, libdeflate, isal, zlib, hdf5)"},
    {"chunks", T::Count, kValue, M::Sample, kMerge, "the jobs the sample was split into"},
    {"merge_seconds", T::Number, kValue, M::Sample, kMerge, "seconds the merge took to join the jobs' outputs"},
    {"cells_hit", T::Count, kValue, M::Sample, kMerge, "the cells of the sample's merged list of cells hit"},
    {"tiles", T::Count, kValue, M::Sample, kMerge, "the chip tiles the sample's records were split into"},
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a StatsType is added. The empty string after it is reached only by a value outside the
// enumerators.
const char* typeDescription(StatsType type) {
  switch (type) {
    case T::Count: return "a non-negative integer";
    case T::Number: return "a number";
    case T::Boolean: return "true or false";
    case T::String: return "a string";
    case T::Object: return "an object: its fields, or free-form when none are listed";
    case T::Strings: return "an array of strings";
    case T::Objects: return "an array of objects, each with the fields listed";
  }
  return "";
}

// Becomes the legend under "merge" in the schema; keyJson writes only the short rule name into
// each key's entry, and a reader looks the meaning up here.
const char* mergeDescription(MergeRule rule) {
  switch (rule) {
    case M::Sum: return "the jobs' values added";
    case M::Equal: return "the same in every job (a difference is refused): that value";
    case M::Max: return "the largest of the jobs' values";
    case M::Concatenate: return "the jobs' arrays one after the other, in the jobs' order";
    case M::Fields: return "merged field by field by the fields' rules; null when null in every job";
    case M::Derived: return "computed from the merged keys as the program computes it";
    case M::Sample: return "the merge's own figure of the whole sample, not of its jobs";
  }
  return "";
}

// The name is passed separately because a field is listed inside its object without the prefix:
// the row "cell_counts.file" gets the name "file". The ordered JSON type keeps insertion order, so
// the order of these assignments is the order in the printed entry.
nlohmann::ordered_json keyJson(const StatsKey& key, const std::string& shortName) {
  nlohmann::ordered_json entry;
  entry["name"] = shortName;
  entry["type"] = statsTypeName(key.type);
  entry["null"] = key.nullable;
  entry["merge"] = mergeRuleName(key.merge);
  entry["written_by"] = statsWriterName(key.writer);
  entry["description"] = key.description;
  return entry;
}

}  // namespace

// The table is built during static initialisation, so code that runs while another source file's
// statics are being initialised can't rely on it being filled yet.
const std::vector<StatsKey>& statsKeys() { return kKeys; }

// Compares the full text, dots included: "cell_counts.file" is found, "file" alone is not. The
// pointer refers into the constant table, so it stays valid while the program runs and the caller
// must not free it.
const StatsKey* findStatsKey(const std::string& name) {
  for (const StatsKey& key : kKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

// These names serve as JSON object keys in the schema's "types", so each has to be distinct; a
// repeated one would overwrite the earlier description. StatsRecord also quotes them in its type
// errors.
const char* statsTypeName(StatsType type) {
  switch (type) {
    case T::Count: return "count";
    case T::Number: return "number";
    case T::Boolean: return "boolean";
    case T::String: return "string";
    case T::Object: return "object";
    case T::Strings: return "strings";
    case T::Objects: return "objects";
  }
  return "";
}

// Distinct for the same reason as the type names: they are the keys of the schema's "merge"
// object.
const char* mergeRuleName(MergeRule rule) {
  switch (rule) {
    case M::Sum: return "sum";
    case M::Equal: return "equal";
    case M::Max: return "max";
    case M::Concatenate: return "concatenate";
    case M::Fields: return "fields";
    case M::Derived: return "derived";
    case M::Sample: return "sample";
  }
  return "";
}

// Whatever is not Program reads as "merge", so a third writer would need a case of its own here.
const char* statsWriterName(StatsWriter writer) { return writer == kProgram ? "program" : "merge"; }

std::string statsSchemaJson() {
  nlohmann::ordered_json schema;
  schema["description"] = "The keys of `tessel demux --stats` and of the workflow's merged statistics of a sample, "
                          "in their order; generated by `tessel demux --stats-schema`.";
  nlohmann::ordered_json types;
  // The enumerators are listed by hand, and their order here is the order printed. A new StatsType
  // has to be added to this list too, as no compiler warning covers it.
  for (StatsType type : {T::Count, T::Number, T::Boolean, T::String, T::Object, T::Strings, T::Objects}) {
    types[statsTypeName(type)] = typeDescription(type);
  }
  schema["types"] = std::move(types);
  nlohmann::ordered_json rules;
  // Also a hand-kept list: a rule left out would still appear in the keys' entries but have no
  // description.
  for (MergeRule rule : {M::Sum, M::Equal, M::Max, M::Concatenate, M::Fields, M::Derived, M::Sample}) {
    rules[mergeRuleName(rule)] = mergeDescription(rule);
  }
  schema["merge"] = std::move(rules);
  // Created as an array explicitly, since a default-constructed value is null and an empty table
  // would then print null instead of [].
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const StatsKey& key : kKeys) {
    const std::string name = key.name;
    // Splits at the first dot: for "cell_counts.file" the dot is at index 11, giving the object
    // "cell_counts" and the field "file".
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
      keys.push_back(keyJson(key, name));
      continue;
    }
    // A field: into the "fields" of its object, the entry just before it.
    if (keys.empty() || keys.back()["name"] != name.substr(0, dot)) {
      // Fields are never pushed onto the top-level array, so its last entry remains the object
      // through a whole run of its fields. The emptiness test comes first because back() on an
      // empty array is undefined.
      throw std::logic_error("stats key '" + name + "' does not follow its object");
    }
    // The reference holds because the top-level array does not grow while it is in use.
    nlohmann::ordered_json& parent = keys.back();
    // The first access creates "fields" as null and push_back turns it into an array. An object
    // without field rows, such as "versions", therefore has no "fields" entry at all, which marks
    // it as free-form.
    parent["fields"].push_back(keyJson(key, name.substr(dot + 1)));
  }
  schema["keys"] = std::move(keys);
  return schema.dump(2) + "\n";
}
