// The statistics of one run as they are gathered: each part of the run sets
// the values of its keys by name, and the record writes them as the --stats
// JSON, in the schema's order (stats_keys.h). A key that is not the program's
// in the schema, a value of the wrong type, a key set twice or one left unset
// is a fault of the program (std::logic_error), never a file that disagrees
// with the schema.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

class StatsRecord {
 public:
  // Sets a top-level key; an object's or an array's objects' fields are
  // checked against the schema's fields of the key, in their order.
  void set(const std::string& key, nlohmann::ordered_json value);

  // The JSON text: one object, every program key of the schema in its
  // order, indented by 2, newline at the end; stray bytes of a path that is
  // not UTF-8 written as U+FFFD.
  std::string text() const;

 private:
  std::map<std::string, nlohmann::ordered_json> values_;
};
