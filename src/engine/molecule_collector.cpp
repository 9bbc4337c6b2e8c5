/*
 * Builds one sorted set of 64-bit keys by parking sorted runs in levels and uniting two that meet
 * at the same level.
 */
#include "engine/molecule_collector.h"

#include <algorithm>
#include <utility>

#include "demux/molecule_set.h"

void MoleculeCollector::add(std::vector<uint64_t>& buffer) {
  if (buffer.empty()) return;
  std::sort(buffer.begin(), buffer.end());
  buffer.erase(std::unique(buffer.begin(), buffer.end()), buffer.end());
  // Copied rather than moved, so the emptied buffer keeps its capacity for refilling.
  std::vector<uint64_t> run(buffer.begin(), buffer.end());
  buffer.clear();
  for (size_t level = 0;; ++level) {
    std::vector<uint64_t> other;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ladder_.size() <= level) ladder_.resize(level + 1);
      // Four adds in turn park their runs at levels 0, 1, 0 and 2.
      if (ladder_[level].empty()) {
        ladder_[level] = std::move(run);
        return;
      }
      // Until it is parked again, this run is in no level, and finish() would miss its keys.
      other = std::move(ladder_[level]);
      ladder_[level].clear();
    }
    run = MoleculeSet::unite(run.data(), run.size(), other.data(), other.size());
  }
}

std::vector<uint64_t> MoleculeCollector::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint64_t> all;
  for (std::vector<uint64_t>& run : ladder_) {
    if (run.empty()) continue;
    if (all.empty()) {
      all = std::move(run);
    } else {
      all = MoleculeSet::unite(all.data(), all.size(), run.data(), run.size());
    }
    // Releases the merged run's memory now; clear() would keep it.
    run = std::vector<uint64_t>();
  }
  ladder_.clear();
  return all;
}
