/*
 * Makes and checks the parts of an @RG header line. Fields given as text go through
 * parseReadGroupField(), which reports the first rule broken; a sample or ID can instead be cut
 * from a read file's name by taking known endings off in a fixed order. ReadGroup keeps its fields
 * in the order they were first set, and readGroupLine() joins them in that order without checking
 * them, so they must be checked beforehand.
 */
#include "formats/read_group.h"

#include <algorithm>
#include <cctype>

#include "formats/read_group_values.h"

namespace {

// Tabs and line ends would break up the header line. Bytes above 127 fail whether char is signed
// (negative) or not (above '~'). An empty text passes, so callers test for that themselves.
bool printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Takes `suffix` off the end of `text` (any case); whether it did.
bool dropSuffix(std::string& text, const std::string& suffix) {
  // A text no longer than the suffix is left alone, so the result is never empty: a file named
  // ".gz" keeps its name.
  if (text.size() <= suffix.size() || upper(text.substr(text.size() - suffix.size())) != upper(suffix)) {
    return false;
  }
  text.resize(text.size() - suffix.size());
  return true;
}

// Takes off an ending `marker` followed by 1 to `digits` digits (all
// `digits` of them when `exact`), as "_S12" or "_L001".
bool dropNumbered(std::string& text, const std::string& marker, size_t digits, bool exact) {
  size_t end = text.size(), begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1])) && end - begin < digits) --begin;
  const size_t count = end - begin;
  // Something must remain before the marker, so "_L001" alone stays. With `digits` 4, "x_S12345"
  // stays too: the scan stops after 2345, and "_S" does not stand before it.
  if (count == 0 || (exact && count != digits) || begin <= marker.size() ||
      text.compare(begin - marker.size(), marker.size(), marker) != 0) {
    return false;
  }
  text.resize(begin - marker.size());
  return true;
}

// The read file's name without directory, extensions, "_001" and mate marker.
std::string readName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  for (const char* ext : {".gz", ".bgz"}) dropSuffix(name, ext);
  for (const char* ext : {".fastq", ".fq", ".fasta", ".fa"}) {
    if (dropSuffix(name, ext)) break;
  }
  // "_001" comes after the mate marker and must go first: sample_S1_L001_R1_001 becomes
  // sample_S1_L001_R1, then sample_S1_L001.
  dropSuffix(name, "_001");
  // One marker at most is taken off, so "a_1_R1" becomes "a_1".
  for (const char* mate : {"_R1", ".R1", "-R1", "_1", ".1"}) {
    if (dropSuffix(name, mate)) break;
  }
  for (char& c : name) {
    // Stricter than printable(): a space is replaced as well. The change is per byte, so a
    // two-byte UTF-8 letter becomes "__".
    if (c < '!' || c > '~') c = '_';
  }
  // Empty only for an empty path or one ending in '/'.
  return name.empty() ? std::string("reads") : name;
}

// The lane stands last, so it goes first: sample_S1_L001, sample_S1, sample. In the other order
// "_S1" would stay.
std::string withoutLane(std::string name) {
  dropNumbered(name, "_L", 3, true);
  dropNumbered(name, "_S", 4, false);
  return name;
}

}  // namespace

// The pointer leads into `fields`; a set() that adds a field may move them and leave it dangling.
const std::string* ReadGroup::field(const std::string& key) const {
  for (const auto& f : fields) {
    if (f.first == key) return &f.second;
  }
  return nullptr;
}

// A replaced value keeps its place in the line; a new key goes to the end.
void ReadGroup::set(const std::string& key, const std::string& value) {
  for (auto& f : fields) {
    if (f.first == key) {
      f.second = value;
      return;
    }
  }
  fields.emplace_back(key, value);
}

std::string readGroupIdProblem(const std::string& id) {
  if (id.empty()) return "the read group's ID cannot be empty";
  if (!printable(id)) return "the read group's ID '" + id + "' holds a tab or another byte outside ' '..'~'";
  return std::string();
}

std::pair<std::string, std::string> parseReadGroupField(const std::string& text, std::string& problem) {
  problem.clear();
  const size_t colon = text.find(':');
  const std::string key = text.substr(0, colon);
  const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  // The test for colon 2 comes first, so key[0] and key[1] are read only when they exist. Only the
  // first colon splits: "PU:run:1" has the value "run:1".
  if (colon != 2 || !std::isalpha(static_cast<unsigned char>(key[0])) ||
      !std::isalnum(static_cast<unsigned char>(key[1]))) {
    problem = "expected KEY:VALUE with a key of two characters (SM, LB, PL, PU, ...), got '" + text + "'";
  } else if (key == "ID") {
    problem = "give the read group's ID with --read-group, not as a field";
  } else if (value.empty() || !printable(value)) {
    problem = "the value of " + key + " must be one or more bytes ' '..'~' (no tab), got '" + text + "'";
  } else if (key == "PL") {
    static const char* const kPlatforms[] = {"CAPILLARY", "DNBSEQ",  "ELEMENT",  "HELICOS", "ILLUMINA", "IONTORRENT",
                                             "LS454",     "ONT",     "PACBIO",   "SINGULAR", "SOLID",   "ULTIMA"};
    // The case is ignored only for the comparison; the value is returned as typed.
    if (std::none_of(std::begin(kPlatforms), std::end(kPlatforms), [&](const char* p) { return upper(value) == p; })) {
      problem = "PL must name a platform: CAPILLARY, DNBSEQ, ELEMENT, HELICOS, ILLUMINA, IONTORRENT, LS454, ONT, "
                "PACBIO, SINGULAR, SOLID or ULTIMA; got '" + value + "'";
    }
  } else if (key == "PI" && !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    problem = "PI (the predicted insert size) must be a whole number, got '" + value + "'";
  } else if (key == "PI" && !isPredictedInsertSize(value)) {
    problem = "PI (the predicted insert size) must be at most " + std::to_string(kMaxPredictedInsertSize) +
              " (as Picard reads it), got '" + value + "'";
  } else if (key == "DT" && !isIso8601Date(value)) {
    problem = "DT (the run's date) must be an ISO 8601 date, YYYY-MM-DD, or date and time, "
              "YYYY-MM-DDThh:mm[:ss][zone] (e.g. 2024-05-17 or 2024-05-17T09:30:00+02:00), got '" + value + "'";
  }
  // The pair is returned even when `problem` is set, so the caller must look at `problem` first.
  return {key, value};
}

std::string sampleOfReadFile(const std::string& read1Path) { return withoutLane(readName(read1Path)); }

std::string readGroupIdOfReadFiles(const std::vector<std::string>& read1Paths) {
  if (read1Paths.empty()) return "reads";
  // With several files only the first one's name counts, its lane ending dropped because the group
  // spans them all.
  return read1Paths.size() == 1 ? readName(read1Paths[0]) : sampleOfReadFile(read1Paths[0]);
}

std::string readGroupLine(const ReadGroup& group) {
  std::string line = "@RG\tID:" + group.id;
  for (const auto& f : group.fields) line += "\t" + f.first + ":" + f.second;
  return line;
}
