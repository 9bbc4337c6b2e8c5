/*
 * Compares the descriptors a planned run needs with the process's limits and raises the soft limit
 * if that is enough. makeRoomForOpenFiles reads the limits and does the raising; openFilesProblem
 * only words the failure, from numbers handed to it, and makes no system call.
 */
#include "run/open_files_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Unlimited becomes the largest 64-bit value, so that plain comparisons with the need hold.
uint64_t limitValue(rlim_t value) { return value == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(value); }

}  // namespace

uint64_t openFilesNeeded(uint64_t outputs) { return outputs + kOpenFilesBesideOutputs; }

std::string openFilesProblem(uint64_t outputs, uint32_t tiles, uint64_t filesPerTile, const OpenFilesLimit& limit) {
  const uint64_t needed = openFilesNeeded(outputs);
  if (needed <= limit.hard) return std::string();
  std::string message = "the run writes " + std::to_string(outputs) + " files at once";
  if (tiles > 0) {
    message += std::string(" (--tiles ") + std::to_string(tiles) + ": " +
               (filesPerTile > 1 ? "an output and a list of cells hit per tile" : "an output per tile") + ")";
  }
  message += " and needs about " + std::to_string(needed) + " open files, but the open-files limit is " +
             std::to_string(limit.soft) + " (ulimit -n) and can be raised to " + std::to_string(limit.hard) +
             " at most (ulimit -Hn): raise the hard limit to " + std::to_string(needed) +
             " or more (as root, or ask the administrator: /etc/security/limits.conf, a service's LimitNOFILE, "
             "a cluster job's limits), then run with ulimit -n " + std::to_string(needed);
  if (tiles > 0 && filesPerTile > 0) {
    // Outputs that are not split by tile, such as the stats file, stay however few the tiles. For
    // 1000 tiles of 2 files and 1 other under a hard limit of 1024, room is 1024 - 64 - 1 = 959,
    // which fits 479 tiles.
    const uint64_t others = outputs - static_cast<uint64_t>(tiles) * filesPerTile;
    // Compared before subtracting, as the unsigned difference would wrap to a huge room.
    const uint64_t room = limit.hard > kOpenFilesBesideOutputs + others ? limit.hard - kOpenFilesBesideOutputs - others : 0;
    const uint64_t fewer = room / filesPerTile;
    // When not even one tile fits, fewer tiles are no remedy and go unmentioned.
    if (fewer > 0) message += "; or give fewer tiles (at most " + std::to_string(fewer) + " here)";
  }
  return message;
}

void makeRoomForOpenFiles(const RunPlan& plan) {
  struct rlimit current;
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) return;  // nothing known: the opens will tell
  const OpenFilesLimit limit{limitValue(current.rlim_cur), limitValue(current.rlim_max)};
  const uint64_t outputs = plan.outputs().size();
  const uint64_t needed = openFilesNeeded(outputs);
  if (needed <= limit.soft) return;
  const uint32_t tiles = plan.options.tiles;
  // Each tile has its records file, and a cell list too when --barcodes is given.
  const uint64_t filesPerTile = tiles == 0 ? 0 : 1 + (plan.options.barcodesPath.empty() ? 0 : 1);
  // The hard limit in the message is the one raising can reach.
  OpenFilesLimit reachable = limit;
  if (needed <= limit.hard) {
    struct rlimit raised = current;
    // An unlimited hard limit is no soft limit Linux takes (it caps both at
    // fs.nr_open): ask for what is needed.
    raised.rlim_cur = current.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(needed) : current.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
    // The raise was refused, so the soft limit is the most the run can reach. Since the need is
    // above it, openFilesProblem is sure to return a message rather than an empty string.
    reachable.hard = limit.soft;
  }
  throw std::runtime_error(openFilesProblem(outputs, tiles, filesPerTile, reachable));
}
