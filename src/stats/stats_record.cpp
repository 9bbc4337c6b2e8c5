/*
 * Gathers the values of one run and turns them into JSON text, with the key table deciding what is
 * accepted and in which order it is written. Setting a value looks up its row, checks the value
 * and its nested fields, and stores it by name; writing walks the table and needs each top-level
 * program key to have been set. Keys of the merge are refused on the way in and passed over on the
 * way out. Any disagreement throws std::logic_error.
 */
#include "stats/stats_record.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "stats/stats_keys.h"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fault(const std::string& name, const std::string& what) {
  throw std::logic_error("stats key '" + name + "': " + what);
}

bool isTopLevel(const StatsKey& key) { return std::string(key.name).find('.') == std::string::npos; }

// The schema's fields of an object key, in their order.
std::vector<const StatsKey*> fieldsOf(const std::string& name) {
  std::vector<const StatsKey*> fields;
  // The dot belongs to the prefix, so a key that merely begins with the same letters is not taken
  // for a field.
  const std::string prefix = name + ".";
  for (const StatsKey& key : statsKeys()) {
    if (std::string(key.name).rfind(prefix, 0) == 0) fields.push_back(&key);
  }
  return fields;
}

// Declared ahead because check and checkFields call each other for nested values.
void check(const StatsKey& key, const Json& value);

void checkFields(const std::string& name, const Json& object) {
  const std::vector<const StatsKey*> fields = fieldsOf(name);
  if (fields.empty()) return;  // free-form
  // Equal sizes keep fields[i] within bounds in the loop below.
  if (object.size() != fields.size()) fault(name, "has other fields than the schema's");
  size_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i) {
    // Order matters because text() prints a nested object as it was given, without sorting its
    // fields.
    if (name + "." + it.key() != fields[i]->name) fault(name, "field '" + it.key() + "' out of the schema's order");
    check(*fields[i], it.value());
  }
}

void check(const StatsKey& key, const Json& value) {
  if (value.is_null()) {
    if (!key.nullable) fault(key.name, "null, which the schema does not allow");
    return;
  }
  bool fits = false;
  switch (key.type) {
    // The library may hold a non-negative integer as signed, so 5 from an int passes by the second
    // test; 5.0 is a float and is refused.
    case StatsType::Count: fits = value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0); break;
    case StatsType::Number: fits = value.is_number(); break;
    case StatsType::Boolean: fits = value.is_boolean(); break;
    case StatsType::String: fits = value.is_string(); break;
    case StatsType::Object:
      fits = value.is_object();
      if (fits) checkFields(key.name, value);
      break;
    case StatsType::Strings:
      fits = value.is_array();
      for (const Json& item : value) fits = fits && item.is_string();
      break;
    case StatsType::Objects:
      fits = value.is_array();
      for (const Json& item : value) {
        if (!item.is_object()) fault(key.name, "an item is not an object");
        checkFields(key.name, item);
      }
      break;
  }
  if (!fits) fault(key.name, std::string("not of the schema's type ") + statsTypeName(key.type));
}

}  // namespace

void StatsRecord::set(const std::string& name, Json value) {
  const StatsKey* key = findStatsKey(name);
  if (key == nullptr || !isTopLevel(*key)) fault(name, "not in the schema");
  if (key->writer != StatsWriter::Program) fault(name, "written by the workflow's merge, not the program");
  check(*key, value);
  // emplace does not replace an existing entry, so the first value stays when a second set throws.
  if (!values_.emplace(name, std::move(value)).second) fault(name, "set twice");
}

std::string StatsRecord::text() const {
  // ordered_json keeps the keys in the order written here: the schema's.
  Json stats = Json::object();
  for (const StatsKey& key : statsKeys()) {
    if (!isTopLevel(key) || key.writer != StatsWriter::Program) continue;
    const auto found = values_.find(key.name);
    if (found == values_.end()) fault(key.name, "not set by the run");
    stats[key.name] = found->second;
  }
  // A path that is not UTF-8 gets U+FFFD for its stray bytes rather than failing the file.
  return stats.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
