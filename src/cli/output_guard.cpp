/*
 * Compares each output of a run with all its inputs and with the outputs listed earlier, and
 * throws at the first clash. placeOf() reduces every path to a Place, and samePlace() compares two
 * of them by inode or by resolved location. The check relies on the file system as it is at the
 * call, so it belongs before the outputs are created.
 */
#include "cli/output_guard.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace {

// Where a path leads: its file when it exists (the inode, every link
// followed), and the place a new file there would be written (the directory
// resolved, the name kept; a path that exists resolved whole).
struct Place {
  bool exists = false;
  bool characterDevice = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string location;
};

// An empty string means that realpath failed, as it does for a path that does not exist yet.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

Place placeOf(const std::string& path) {
  Place place;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    place.exists = true;
    place.characterDevice = S_ISCHR(info.st_mode);
    place.device = info.st_dev;
    place.inode = info.st_ino;
    place.location = resolved(path);
  }
  // Reached for a file still to be created, or when resolving an existing one failed. Only the
  // directory is resolved, and the name is put back.
  if (place.location.empty()) {
    const size_t slash = path.find_last_of('/');
    // "out/a.bam" splits into "out" and "a.bam", "a.bam" into "." and "a.bam", and "/a.bam" into
    // "/" and "a.bam".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string where = resolved(directory);
    // The root already ends in a slash, so none is added. If the directory cannot be resolved, the
    // path is compared as written.
    place.location = where.empty() ? path : (where == "/" ? "/" : where + "/") + name;
  }
  return place;
}

bool samePlace(const Place& a, const Place& b) {
  // Inode numbers are unique only within one device, so both must match. If either file is missing
  // there is no pair of inodes to compare, and the locations decide.
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.location == b.location;
}

struct Named {
  std::string what;
  std::string path;
  Place place;
};

}  // namespace

void refuseClashingOutputs(const RunSettings& run, const std::vector<RunOutput>& outputs,
                           const std::vector<RunOutput>& otherInputs) {
  std::vector<Named> inputs;
  auto input = [&](const std::string& what, const std::string& path) {
    if (!path.empty()) inputs.push_back({what, path, placeOf(path)});
  };
  for (const std::string& path : run.read1Paths) input("read 1 file", path);
  for (const std::string& path : run.read2Paths) input("read 2 file", path);
  input("barcode-position matrix", run.matrixPath);
  for (const RunOutput& other : otherInputs) input(other.what, other.path);

  std::vector<Named> earlier;
  for (const RunOutput& output : outputs) {
    if (output.path.empty() || isStandardOutput(output.path)) continue;
    const Named named{output.what, output.path, placeOf(output.path)};
    auto refuse = [&](const Named& other) {
      throw std::runtime_error(named.what + " '" + named.path + "' is the same file as the " + other.what +
                               " '" + other.path + "'");
    };
    for (const Named& input : inputs) {
      if (samePlace(named.place, input.place)) refuse(input);
    }
    for (const Named& other : earlier) {
      // This exemption covers pairs of outputs only: a character device that is also an input has
      // already been refused above.
      if (named.place.characterDevice && other.place.characterDevice) continue;
      if (samePlace(named.place, other.place)) refuse(other);
    }
    // Added only after its own checks, so an output is never compared with itself.
    earlier.push_back(named);
  }
}
