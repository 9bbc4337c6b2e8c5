// The progress line of a run on standard error: pairs done, pairs per
// second, the share of read 1 consumed and the time left, redrawn in place
// at most once a second. A write that fails (standard error closed: EPIPE,
// SIGPIPE being ignored) stops the drawing for good; it never fails the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on descriptor `fd` when `enabled`; else every call does nothing.
  ProgressLine(int fd, bool enabled);

  // Pairs done so far, of at most `maxPairs`, and bytes of read 1 consumed
  // of `read1Size` (0 when unknown). Redraws when a second has passed since
  // the last drawing (or since the start of the loop, the first call).
  void update(int64_t pairsDone, int64_t maxPairs, uint64_t read1Consumed, uint64_t read1Size,
              Clock::time_point now = Clock::now());

  // Clears a drawn line, so that the next console line starts on a clean one.
  void clear();

  // The text of the line, e.g. "1,234,567 pairs  412,000 pairs/s  37.5 % of
  // read 1  0:01:23 left" (the share and the time left only when known).
  static std::string format(int64_t pairsDone, double seconds, double share);

  // `text` cut to fit a terminal of `columns` columns without wrapping (one
  // column is left for the cursor); unchanged when `columns` is 0 (unknown).
  static std::string fitToWidth(std::string text, unsigned columns);

 private:
  void draw(const std::string& text);

  int fd_;
  bool enabled_;
  bool drawn_ = false;
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};
