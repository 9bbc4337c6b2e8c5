// The keys of the run's statistics (`tessel demux --stats`, and the
// workflow's merged statistics of a sample split into jobs): the one
// definition that the program writes from, that `tessel demux
// --stats-schema` prints, and that the workflow's merge, the report page and
// R read (as the schema file generated from it).
#pragma once

#include <string>
#include <vector>

enum class StatsType {
  Count,    // a non-negative integer
  Number,   // any number
  Boolean,
  String,
  Object,   // with fields (keys named "<key>.<field>"), or free-form without
  Strings,  // an array of strings
  Objects,  // an array of objects, each with the fields "<key>.<field>"
};

// How the statistics of the jobs of one sample become the sample's.
enum class MergeRule {
  Sum,          // the jobs' values added
  Equal,        // the same in every job (a difference is refused): that value
  Max,          // the largest of the jobs'
  Concatenate,  // the jobs' arrays one after the other, in the jobs' order
  Fields,       // an object merged field by field by its fields' rules; null when null in every job
  Derived,      // computed from the merged keys as the program computes it
  Sample,       // the merge's own figure of the whole sample, not of its jobs
};

// Who writes the key: every `tessel demux --stats`, or only the workflow's merge.
enum class StatsWriter { Program, Merge };

struct StatsKey {
  const char* name;  // top level, or "<key>.<field>" for a field of an object (or of an array's objects)
  StatsType type;
  bool nullable;
  MergeRule merge;
  StatsWriter writer;
  const char* description;  // one line
};

// Every key, in the order of the file; a field right after its object.
const std::vector<StatsKey>& statsKeys();

// The key named so (top level or "<key>.<field>"), or nullptr.
const StatsKey* findStatsKey(const std::string& name);

const char* statsTypeName(StatsType type);
const char* mergeRuleName(MergeRule rule);
const char* statsWriterName(StatsWriter writer);

// The schema as JSON (what --stats-schema prints and the committed schema
// file holds): the types, the merge rules and the keys, fields nested in
// their object's "fields"; newline at the end.
std::string statsSchemaJson();
