/*
 * Writes the whole stats text to the opened file, then commits it.
 */
#include "run/stats_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

void StatsOutput::finish(const RunSummary&, const StatsRecord& stats) {
  const std::string text = stats.text();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(file_->descriptor(), text.data() + done, text.size() - done);
    // An interrupted write stored nothing, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) file_->failWrite(n < 0 ? std::strerror(errno) : "write failed");
    done += static_cast<size_t>(n);
  }
  file_->commit();
}
