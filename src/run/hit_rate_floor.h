// The floor under a run's hit rate: a run whose barcodes find few cells (a
// --barcode segment shifted or of the wrong length, another chip's matrix,
// read 1 and read 2 swapped) completes as any other, so the program says so
// once the run is done: a warning on standard error, or, with
// --fail-on-low-hit-rate, a failure of its own exit status that leaves no
// output.
#pragma once

#include <string>

#include "demux/pair_batch.h"

// The default floor (--min-hit-rate): a hit rate below it is almost always
// a wrong segment, matrix or read order, not a poor library.
constexpr double kDefaultMinHitRate = 0.25;

// The exit status of a run refused by --fail-on-low-hit-rate.
constexpr int kExitLowHitRate = 3;

// What the run's counts say against `floor`: empty when no pair was read or
// the hit rate reaches the floor (and is above 0: a run in which no pair hit
// is reported whatever the floor); otherwise the sentence naming the rate,
// the floor and what to check.
std::string lowHitRateMessage(const PairCounts& counts, double floor);
