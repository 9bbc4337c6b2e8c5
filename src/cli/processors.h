// The processors this process may run on, the default thread count of the
// program's commands.
#pragma once

#include <sched.h>

// The count of the affinity mask, at least 1.
inline int usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return 1;
}
