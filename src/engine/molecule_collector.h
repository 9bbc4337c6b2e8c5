// Gathers the molecule keys of a counting pass from its threads into one
// sorted set without repeats.
//
// Each thread appends its keys to a buffer of its own; a full buffer is
// sorted, its repeats dropped, and carried into a ladder of sorted runs of
// doubling sizes (as a binary counter carries), the merges done outside the
// lock by the thread that carries. The set does not depend on how the keys
// were spread over the threads. Memory: the molecules' keys about twice
// over at the end's last merge, plus the threads' buffers.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class MoleculeCollector {
 public:
  // Sorts `buffer`, drops its repeats and carries it in; leaves it empty.
  void add(std::vector<uint64_t>& buffer);
  // The union of everything added. Call once every thread is done.
  std::vector<uint64_t> finish();

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint64_t>> ladder_;
};
