// The progress line: its text, at most one drawing a second, a clean line
// for what follows, and no failure when standard error has gone away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cli/progress_line.h"

namespace {

using std::chrono::milliseconds;

// What was written to the pipe so far.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(ProgressLine, Text) {
  struct Case {
    int64_t pairs;
    double seconds;
    double share;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, 0, "0 pairs"},
      {999, 1, 0, "999 pairs  999 pairs/s"},
      {1234567, 2, 0.25, "1,234,567 pairs  617,283 pairs/s  25.0 % of read 1  0:00:06 left"},
      {3000000000, 3600, 0.5, "3,000,000,000 pairs  833,333 pairs/s  50.0 % of read 1  1:00:00 left"},
      {10, 5, 1.0, "10 pairs  2 pairs/s  100.0 % of read 1  0:00:00 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressLine::format(c.pairs, c.seconds, c.share), c.text);
}

TEST(ProgressLine, DrawsAtMostOnceASecondAndClearsItsLine) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  ProgressLine line(fds[1], true);
  const auto t0 = ProgressLine::Clock::time_point() + std::chrono::hours(1);
  line.update(0, 1000, 0, 400, t0);  // the start of the loop: nothing to say yet
  line.update(100, 1000, 10, 400, t0 + milliseconds(900));
  EXPECT_EQ(drain(fds[0]), "");
  line.update(200, 1000, 100, 400, t0 + milliseconds(1000));
  // The share is that of read 1 unless the pair limit comes first.
  EXPECT_EQ(drain(fds[0]), "\r200 pairs  200 pairs/s  25.0 % of read 1  0:00:03 left\033[K");
  line.update(600, 1000, 100, 400, t0 + milliseconds(1500));
  EXPECT_EQ(drain(fds[0]), "");
  line.update(600, 1000, 100, 400, t0 + milliseconds(2000));
  EXPECT_EQ(drain(fds[0]), "\r600 pairs  300 pairs/s  60.0 % of read 1  0:00:01 left\033[K");
  line.clear();
  EXPECT_EQ(drain(fds[0]), "\r\033[K");
  line.clear();  // nothing drawn since
  EXPECT_EQ(drain(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

TEST(ProgressLine, DisabledOrGoneItWritesNothingAndGoesOn) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const auto t0 = ProgressLine::Clock::time_point() + std::chrono::hours(1);
  {
    ProgressLine off(fds[1], false);
    off.update(0, 10, 0, 0, t0);
    off.update(5, 10, 0, 0, t0 + std::chrono::seconds(5));
    off.clear();
    EXPECT_EQ(drain(fds[0]), "");
  }
  // The reader has gone: EPIPE (SIGPIPE ignored, as the program does).
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  close(fds[0]);
  ProgressLine gone(fds[1], true);
  gone.update(0, 10, 0, 0, t0);
  gone.update(5, 10, 0, 0, t0 + std::chrono::seconds(5));
  gone.update(6, 10, 0, 0, t0 + std::chrono::seconds(10));
  gone.clear();
  sigaction(SIGPIPE, &previous, nullptr);
  close(fds[1]);
}

}  // namespace

namespace {

// On a terminal narrower than the line, the line is cut to one column less
// than its width: it never wraps, so "\r" redraws all of it.
TEST(ProgressLine, FitsANarrowTerminal) {
  EXPECT_EQ(ProgressLine::fitToWidth("1,234 pairs  617 pairs/s", 0), "1,234 pairs  617 pairs/s");
  EXPECT_EQ(ProgressLine::fitToWidth("1,234 pairs  617 pairs/s", 12), "1,234 pairs");
  EXPECT_EQ(ProgressLine::fitToWidth("1,234 pairs", 12), "1,234 pairs");

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct winsize size = {};
  size.ws_col = 20;
  size.ws_row = 5;
  ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
  ProgressLine line(terminal, true);
  const auto start = ProgressLine::Clock::now();
  line.update(0, 1000000000, 0, 0, start);
  line.update(123456789, 1000000000, 0, 0, start + milliseconds(1500));
  fcntl(master, F_SETFL, O_NONBLOCK);
  const std::string drawn = drain(master);
  EXPECT_EQ(drawn, "\r123,456,789 pairs  \033[K") << drawn;  // 19 of 20 columns
  close(terminal);
  close(master);
}

}  // namespace
