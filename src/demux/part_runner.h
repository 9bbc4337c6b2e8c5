// How work that splits into independent parts is run. The library's own
// code runs the parts one after the other on the calling thread; the
// program hands its builds a runner that spreads them over its threads.
#pragma once

#include <cstddef>
#include <functional>

// Calls work(0) .. work(parts - 1), each exactly once, in any order and on
// any threads, and returns when all have returned. The parts of one call
// touch disjoint memory, so they need no locks; the return is the barrier
// before the next step. If a part throws, the runner rethrows one of the
// exceptions after every part has ended.
using PartRunner = std::function<void(size_t parts, const std::function<void(size_t part)>& work)>;

// The runner of the library: the parts in order, on the calling thread.
inline void runPartsInOrder(size_t parts, const std::function<void(size_t part)>& work) {
  for (size_t part = 0; part < parts; ++part) work(part);
}
