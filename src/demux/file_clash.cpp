/*
 * Finds paths that lead to one file before a command opens them, and throws on the first clash.
 * Each path is turned once into a Place, and samePlace() compares places by device and inode when
 * both files exist, otherwise by resolved location in the planned-files scope. Outputs are
 * compared with the inputs first and then with the outputs before them, so the message names the
 * later output and what it collides with.
 */
#include "demux/file_clash.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace {

// Where a path leads: its file when it exists (the inode, every link
// followed), and in the planned-files scope the place a new file there would
// be written (the directory resolved, the name kept; a path that exists
// resolved whole).
struct Place {
  bool exists = false;
  bool characterDevice = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string location;
};

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // An empty string means the path could not be resolved; the callers then fall back on another
  // form of it.
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Resolves the directory only, since the file itself need not exist: "d/./s.json" becomes the real
// path of d plus "/s.json", and a bare "s.json" is placed in the current directory. If the
// directory cannot be resolved, the path is used as given.
std::string plannedLocation(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string where = resolved(directory);
  return where.empty() ? path : (where == "/" ? "/" : where + "/") + name;
}

Place placeOf(const std::string& path, ClashScope scope) {
  Place place;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    place.exists = true;
    place.characterDevice = S_ISCHR(info.st_mode);
    place.device = info.st_dev;
    place.inode = info.st_ino;
    if (scope == ClashScope::PlannedFiles) place.location = resolved(path);
  }
  if (scope == ClashScope::PlannedFiles && place.location.empty()) place.location = plannedLocation(path);
  return place;
}

bool samePlace(const Place& a, const Place& b, ClashScope scope) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return scope == ClashScope::PlannedFiles && a.location == b.location;
}

struct Placed {
  // Points into the caller's vector, which outlives these lists.
  const NamedFile* file;
  Place place;
};

}  // namespace

void refuseClashingFiles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                         ClashScope scope) {
  std::vector<Placed> read;
  for (const NamedFile& input : inputs) {
    if (!input.path.empty()) read.push_back({&input, placeOf(input.path, scope)});
  }
  std::vector<Placed> earlier;
  for (const NamedFile& output : outputs) {
    if (output.path.empty()) continue;
    if (scope == ClashScope::PlannedFiles && isStandardOutput(output.path)) continue;
    const Placed placed{&output, placeOf(output.path, scope)};
    auto refuse = [&](const NamedFile& other) {
      throw std::runtime_error(output.what + " '" + output.path + "' is the same file as the " + other.what +
                               " '" + other.path + "'");
    };
    for (const Placed& input : read) {
      if (samePlace(placed.place, input.place, scope)) refuse(*input.file);
    }
    for (const Placed& other : earlier) {
      // Excuses two outputs on character devices only; the loop over the inputs has no such
      // exception, so /dev/null as both input and output is refused.
      if (placed.place.characterDevice && other.place.characterDevice) continue;
      if (samePlace(placed.place, other.place, scope)) refuse(*other.file);
    }
    earlier.push_back(placed);
  }
}

void refuseRepeatedInputs(const std::vector<NamedFile>& inputs) {
  std::vector<Placed> earlier;
  for (const NamedFile& input : inputs) {
    if (input.path.empty()) continue;
    const Placed placed{&input, placeOf(input.path, ClashScope::ExistingFiles)};
    // Skipped paths are not remembered either, so a missing file named twice passes here.
    if (!placed.place.exists || placed.place.characterDevice) continue;
    for (const Placed& other : earlier) {
      if (samePlace(placed.place, other.place, ClashScope::ExistingFiles)) {
        throw std::runtime_error(input.what + " '" + input.path + "' is the same file as the " + other.file->what +
                                 " '" + other.file->path +
                                 "'; a file given twice would be read twice: give each file once");
      }
    }
    earlier.push_back(placed);
  }
}
