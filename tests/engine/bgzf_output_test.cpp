// The threaded run's BGZF output: every gzip reader reads back exactly the
// bytes written, whatever the thread count, level and write sizes; failures
// name the file and leave nothing at the output path.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/bgzf_output.h"
#include "test_support.h"

using namespace testing_support;

#include "engine/leak_suppressions.h"

namespace {

// FASTQ-like text with some repetition, so that levels differ in size.
std::string recordText(size_t bytes, unsigned seed) {
  // A fixed seed gives the same text on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string text;
  const char bases[] = "ACGT";
  while (text.size() < bytes) {
    text += "@read" + std::to_string(random() % 100000) + ":x" + std::to_string(random() % 1000) + "\n";
    for (int i = 0; i < 100; ++i) text += bases[random() % 4];
    text += "\n+\n" + std::string(100, 'F') + "\n";
  }
  // The loop stops at or past `bytes`, so the last record may be cut in the middle. For 0 bytes
  // the loop never runs and the text is empty.
  text.resize(bytes);
  return text;
}

// Writes `text` in pieces of varying sizes (1 byte up to several blocks).
void writeInPieces(RecordSink& sink, const std::string& text, unsigned seed) {
  std::mt19937 random(seed);
  size_t done = 0;
  while (done < text.size()) {
    // About one piece in three has 1 to 16 bytes, the others up to 200000, more than three 64 KiB
    // blocks. A piece has at least 1 byte, so the loop ends; empty text makes no write call at
    // all.
    const size_t piece = std::min<size_t>(text.size() - done, random() % 3 == 0 ? 1 + random() % 16
                                                                                : 1 + random() % 200000);
    sink.write(text.data() + done, piece);
    done += piece;
  }
}

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = opendir(directory.c_str());
  if (d == nullptr) throw std::runtime_error("cannot list " + directory);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The order is whatever readdir delivers, which does not matter for the comparison with an
    // empty list.
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

// One parameter set of the round trip; `bytes` is the length of the text before compression.
struct Case {
  int threads;
  int level;
  size_t bytes;
};

class BgzfOutputRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(BgzfOutputRoundTrip, EveryReaderGetsTheBytesBack) {
  const Case c = GetParam();
  TempDir dir;
  const std::string path = dir.file("out.fq.gz");
  // The seed depends on size and level, so 3000000 bytes at level 6 use seed 3000006.
  const std::string text = recordText(c.bytes, static_cast<unsigned>(c.bytes + c.level));
  {
    BgzfOutput out(path.c_str(), c.level, c.threads);
    writeInPieces(out, text, 7);
    out.commit();
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The size is taken after commit(), when the file stands at its final path, while `out` still
    // exists.
    EXPECT_EQ(out.bytesWritten(), static_cast<uint64_t>(info.st_size));
  }
  EXPECT_EQ(readGzip(path), text);  // zlib's gzread, across the members
  EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
  // Checked after `out` is destroyed: no temporary file remains, and the destructor has not
  // removed the committed output.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.fq.gz"});
}

INSTANTIATE_TEST_SUITE_P(ThreadsLevelsSizes, BgzfOutputRoundTrip,
                         ::testing::Values(Case{1, 6, 0}, Case{1, 6, 3000000}, Case{4, 6, 0},
                                           Case{4, 6, 3000000}, Case{8, 1, 1000000},
                                           Case{4, 0, 500000}, Case{2, 9, 200000}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names must be unique and made of letters, digits and
                           // underscores, as in threads1_level6_bytes0.
                           return "threads" + std::to_string(info.param.threads) + "_level" +
                                  std::to_string(info.param.level) + "_bytes" +
                                  std::to_string(info.param.bytes);
                         });

TEST(BgzfOutput, ModeOfTheReplacedFileAndSymbolicLinksKept) {
  TempDir dir;
  const std::string target = dir.file("real.gz");
  writeFile(target, "earlier");
  // Set explicitly because the mode writeFile leaves depends on the umask.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The link's target is relative, so it resolves within the link's own directory.
  ASSERT_EQ(symlink("real.gz", dir.file("link.gz").c_str()), 0);
  BgzfOutput out(dir.file("link.gz").c_str(), 6, 2);
  out.write("abc\n", 4);
  out.commit();
  EXPECT_EQ(readGzip(target), "abc\n");
  struct stat info;
  // lstat looks at the link itself, and the stat below follows it to the target. A commit that
  // replaced the link with a regular file would fail here.
  ASSERT_EQ(lstat(dir.file("link.gz").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(BgzfOutput, WithoutCommitNothingIsLeftAndTheEarlierFileStays) {
  for (const int threads : {1, 4}) {
    TempDir dir;
    const std::string path = dir.file("out.gz");
    writeFile(path, "earlier output");
    {
      BgzfOutput out(path.c_str(), 6, threads);
      writeInPieces(out, recordText(2000000, 3), 5);
    }
    EXPECT_EQ(readFile(path), "earlier output") << threads << " threads";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.gz"}) << threads << " threads";
  }
}

TEST(BgzfOutput, FailuresNameTheFile) {
  TempDir dir;
  const std::string missing = dir.file("no/such/out.gz");
  // Both paths are refused by the constructor, before anything is written.
  EXPECT_EQ(errorOf([&] { BgzfOutput(missing.c_str(), 6, 4); }),
            "cannot open output file '" + missing + "': No such file or directory");
  EXPECT_EQ(errorOf([&] { BgzfOutput(dir.path().c_str(), 6, 4); }),
            "cannot open output file '" + dir.path() + "': Is a directory");
  for (const int threads : {1, 4}) {
    const std::string text = recordText(1000000, 11);
    EXPECT_EQ(errorOf([&] {
                // /dev/full opens normally but refuses each write with ENOSPC, so the error may
                // come from a write or from commit(); both are inside the lambda.
                BgzfOutput out("/dev/full", 6, threads);
                writeInPieces(out, text, 2);
                out.commit();
              }),
              "cannot write output file '/dev/full': No space left on device")
        << threads << " threads";
  }
}

// A file system that fills up while the temporary file grows: the error
// names the target, and neither the temporary file nor a target is left.
TEST(BgzfOutput, FullFileSystemLeavesNothing) {
  TempDir dir;
  const std::string point = dir.file("small");
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  // Mounting needs privileges that ordinary users and many containers lack, so the test is skipped
  // there.
  if (mount("tessel-test", point.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  for (const int threads : {1, 4}) {
    const std::string path = point + "/out.gz";
    // Must still exceed 256 KiB compressed. A record is about 220 bytes and its 100 random bases
    // need about 25, so roughly 18000 records take some 450000 bytes.
    const std::string text = recordText(4000000, 13);
    std::string message = errorOf([&] {
      BgzfOutput out(path.c_str(), 1, threads);
      writeInPieces(out, text, 3);
      out.commit();
    });
    EXPECT_EQ(message, "cannot write output file '" + path + "': No space left on device")
        << threads << " threads";
    // The second pass also depends on this, as a leftover file would use up the space it starts
    // with.
    EXPECT_EQ(entriesOf(point), std::vector<std::string>{}) << threads << " threads";
  }
  // Must come before `dir` is destroyed, since a mount point cannot be removed. The checks in the
  // loop are EXPECT, not ASSERT, so a mismatch still reaches this line.
  umount(point.c_str());
}

}  // namespace
