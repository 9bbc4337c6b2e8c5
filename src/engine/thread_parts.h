// A PartRunner on threads: the parts of each step handed out one at a time
// to up to N threads (the calling thread one of them).
#pragma once

#include "demux/part_runner.h"

// A runner that starts threads - 1 threads for each call with more than one
// part and joins them before it returns; the first exception a part throws
// is rethrown then (the remaining parts are skipped). threads <= 1 gives
// runPartsInOrder.
PartRunner threadedPartRunner(int threads);
