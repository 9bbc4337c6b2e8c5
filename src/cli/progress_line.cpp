/*
 * Draws a single status line in place on a descriptor. update() decides whether a redraw is due
 * and works out the share done, format() and fitToWidth() build the text, and draw() writes it.
 * The flags started_, drawn_ and enabled_ carry the state between calls: the clock is running, a
 * line may need clearing, drawing is still wanted.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

std::string withThousands(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  // Works from the right: "1234567" becomes "1234,567", then "1,234,567". The sign is left off
  // meanwhile, so no comma can follow it.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return value < 0 ? "-" + digits : digits;
}

std::string clockTime(double seconds) {
  // Rounded to whole seconds before splitting, so 59.6 gives 0:01:00 and never a 60 in the
  // seconds.
  const int64_t total = static_cast<int64_t>(std::llround(seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  return text;
}

}  // namespace

ProgressLine::ProgressLine(int fd, bool enabled) : fd_(fd), enabled_(enabled) {}

std::string ProgressLine::format(int64_t pairsDone, double seconds, double share) {
  std::string text = withThousands(pairsDone) + " pairs";
  if (seconds > 0) {
    // The rate is the average since the clock started, not the speed of the last second.
    text += "  " + withThousands(static_cast<int64_t>(static_cast<double>(pairsDone) / seconds)) +
            " pairs/s";
  }
  if (share > 0) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", std::min(share, 1.0) * 100);
    text += std::string("  ") + percent + " % of read 1";
    // Assumes the rest goes at the pace so far: 60 s at a share of 0.375 leaves 60 * 0.625 / 0.375
    // = 100 s, shown as 0:01:40. A share above 1 counts as 1 and leaves 0.
    text += "  " + clockTime(seconds * (1 - std::min(share, 1.0)) / share) + " left";
  }
  return text;
}

std::string ProgressLine::fitToWidth(std::string text, unsigned columns) {
  if (columns > 0 && text.size() >= columns) text.resize(columns - 1);
  return text;
}

void ProgressLine::update(int64_t pairsDone, int64_t maxPairs, uint64_t read1Consumed,
                          uint64_t read1Size, Clock::time_point now) {
  if (!enabled_) return;
  // The first call only starts the clock, so time spent before it does not lower the rate.
  if (!started_) {
    started_ = true;
    start_ = lastDraw_ = now;
    return;
  }
  if (now - lastDraw_ < std::chrono::seconds(1)) return;
  lastDraw_ = now;
  // The run ends at the end of read 1 or at maxPairs, whichever comes first.
  double share = read1Size > 0 ? static_cast<double>(read1Consumed) / static_cast<double>(read1Size) : 0;
  // The larger share is the limit that will be met first: 2 of 10 million pairs (0.2) outweighs 5
  // % of read 1.
  if (maxPairs > 0) share = std::max(share, static_cast<double>(pairsDone) / static_cast<double>(maxPairs));
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // A line wider than the terminal would wrap, and "\r" would then redraw
  // only its last part; the width is looked up each time (it may change).
  struct winsize size;
  const unsigned columns = ioctl(fd_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  // "\033[K" erases to the end of the line, removing what a longer earlier text left behind.
  draw("\r" + fitToWidth(format(pairsDone, seconds, share), columns) + "\033[K");
}

void ProgressLine::clear() {
  if (enabled_ && drawn_) draw("\r\033[K");
  drawn_ = false;
}

void ProgressLine::draw(const std::string& text) {
  size_t done = 0;
  // write() may take only part of the text or be interrupted by a signal, so it is repeated from
  // where it stopped.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      enabled_ = false;  // standard error is gone: stop drawing, go on with the run
      return;
    }
    done += static_cast<size_t>(n);
  }
  drawn_ = true;
}
