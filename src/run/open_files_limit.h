// The open-files limit a run needs: a run split by tile holds every tile's
// output (and list of cells hit) open at once, which can pass the process's
// limit (RLIMIT_NOFILE, `ulimit -n`, often 1024). Checked before any file is
// opened, so that the run fails at once with what to do rather than at its
// hundredth tile with "Too many open files".
#pragma once

#include <cstdint>
#include <string>

#include "run/run_plan.h"

// The descriptors a run holds besides its outputs: the standard streams, the
// reads of a lane, the matrix and the index, the guard's and the threads'
// own. Measured at about a dozen; the rest is margin.
constexpr uint64_t kOpenFilesBesideOutputs = 64;

// The open-files limits of a process: soft (in force) and hard (the most
// the soft limit may be raised to without privileges).
struct OpenFilesLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;
};

// Makes room for the plan's files: returns when the soft limit suffices,
// raises it to the hard limit when that suffices, and otherwise throws
// std::runtime_error saying how many files the run needs, the limits, and
// what to do (raise `ulimit -n`, or give fewer tiles).
void makeRoomForOpenFiles(const RunPlan& plan);

// The open files a run of `outputs` files needs.
uint64_t openFilesNeeded(uint64_t outputs);

// Why a run of `outputs` files (`tiles` of them split by tile, 0 without
// --tiles, each of `filesPerTile` files) cannot run under `limit` (its hard
// limit being the most it can reach); empty when it can.
std::string openFilesProblem(uint64_t outputs, uint32_t tiles, uint64_t filesPerTile, const OpenFilesLimit& limit);
