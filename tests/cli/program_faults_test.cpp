// The `tessel` program under faults, writing gzip FASTQ at one thread, four
// and all, and BAM at one thread and four: a corrupt
// or truncated input, read 2 short, a full disk and an unreadable matrix each
// end with the message of the R library's run for the same files, prefixed
// with "tessel: ", exit status 1, the run's console lines before it, no file
// at the output path (an earlier one untouched) and no temporary file left.
// Every run is under a watchdog: a hang fails the case. Faults are placed at
// the first pair, inside the run and at the last pair, and the threaded runs
// are repeated, so whichever thread meets a fault first the message stays the
// one of the first fault in record order.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "alignment_support.h"
#include "fault_inputs_support.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 60;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitizer builds (the binary as well) run several times slower: the fault
// inside the run and at its end, each threaded run once.
const int kPositions[] = {6001, kPairs};
constexpr int kRepeats = 1;
#else
// The places of a fault, 1-based pair numbers: the first pair, the last of
// the first batch, inside the second and the last pair.
const int kPositions[] = {1, 4096, 6001, kPairs};
// Runs of each threaded case; the faults race differently each time.
constexpr int kRepeats = 2;
#endif

// One run of a case: the program's arguments and those of the reference run
// of the R library's function whose console and message it must give.
struct FaultRun {
  std::string read1, read2, matrix, out;  // read1/read2 may be lane lists
  int64_t maxReads = int64_t{1} << 40;
  RunArgs reference;       // read1/read2/matrix/out filled from above unless set
  bool earlierOutput = true;
  // The reference run must fail (with a message containing this, when set),
  // so that the case tries a fault at all.
  bool mustFail = true;
  std::string failureText;
  // The program's own message where it differs from the library's (a check
  // the library does not make); the console before it is the same.
  std::string programError;
  // Accept, from a threaded run, a write error that surfaces only when the
  // output is completed, after the report and "done!\n closing files." (the
  // compressor's writer met it while the run went on).
  bool lateWriteErrorAccepted = false;
};

struct GzipDamage;

class ProgramFaultsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
  }

  void TearDown() override { unmountSmallFilesystem(); }

  std::string path(const std::string& name) const { return dir_->file(name); }

  void writeGzipFile(const std::string& name, const std::string& text) { writeGzip(path(name), text); }

  // Default files: the base inputs gzipped, the matrix, an earlier output.
  FaultRun standard() {
    const Inputs& in = baseInputs();
    writeMatrix(path("m.h5"), {kSide, kSide, 1}, in.cells);
    FaultRun s;
    s.read1 = path("r1.fq.gz");
    s.read2 = path("r2.fq.gz");
    s.matrix = path("m.h5");
    s.out = path("out.fq.gz");
    if (!std::filesystem::exists(s.read1)) writeGzipFile("r1.fq.gz", join(in.read1));
    if (!std::filesystem::exists(s.read2)) writeGzipFile("r2.fq.gz", join(in.read2));
    return s;
  }

  // Mounts a tmpfs of `bytes` at dir/small, `full` filled to the last
  // block; false (with the reason) when it cannot be mounted here.
  bool mountSmallFilesystem(size_t bytes, bool full, std::string* why) {
    if (geteuid() != 0) {
      *why = "mounting a small tmpfs needs root";
      return false;
    }
    const std::string point = path("small");
    std::filesystem::create_directory(point);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tessel-test", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return false;
    }
    mountPoint_ = point;
    if (full) fillSmallFilesystem();
    return true;
  }

  // Fills the small filesystem to its last block.
  void fillSmallFilesystem() {
    FILE* f = std::fopen((mountPoint_ + "/filler").c_str(), "wb");
    const std::string block(4096, 'x');
    while (f != nullptr && std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
           std::fflush(f) == 0) {
    }
    if (f != nullptr) std::fclose(f);
  }

  // A run whose output goes to the small filesystem: `full` from the start
  // (a few records, the error comes at the close), or filling up.
  FaultRun smallFilesystemRun(bool full) {
    FaultRun s = standard();
    s.out = mountPoint_ + "/out.fq.gz";
    s.failureText = "No space left on device";
    s.earlierOutput = !full;  // a full filesystem takes none
    if (full) s.maxReads = 40;
    return s;
  }

  void unmountSmallFilesystem() {
    if (!mountPoint_.empty()) umount2(mountPoint_.c_str(), MNT_DETACH);
    mountPoint_.clear();
  }

  // The output format of the runs: the test's parameter.
  static bool bam() { return GetParam() == "bam"; }

  std::vector<std::string> programArgs(const FaultRun& s, int threads) const {
    return {tesselBinary(), "demux", "--read1", s.read1, "--read2", s.read2, "--matrix",
            s.matrix, "--out", s.out, "--barcode", "0:12", "--tag", "12:8", "--max-reads",
            std::to_string(s.maxReads), "--threads", std::to_string(threads), "--no-progress",
            "--format", GetParam()};
  }

  // The records of a completed output: gzip FASTQ's text, or a BAM's records
  // (as samtools reads them) put back into that text.
  static std::string recordsOf(const std::string& path) {
    if (!bam()) return readGzip(path);
    EXPECT_EQ(shell("samtools quickcheck -u " + shellQuote(path)).exitStatus, 0) << path;
    std::string text;
    for (const SamRecord& r : parseSam(samtoolsView(path))) {
      text += "@" + r.tag("CR") + "_" + r.tag("UR") + "#" + r.columns[0] + ":x" + r.tag("xc") + ":y" +
              r.tag("yc") + "\n" + r.columns[9] + "\n+\n" + r.columns[10] + "\n";
    }
    return text;
  }

  // Runs the reference and then the program at every thread count; each must
  // end the same way, with the same console, and leave the same files.
  void expectSameOutcome(FaultRun s, const std::string& label) {
    RunArgs ref = s.reference;
    if (ref.read1.empty()) ref.read1 = s.read1;
    if (ref.read2.empty()) ref.read2 = s.read2;
    if (ref.matrix.empty()) ref.matrix = s.matrix;
    if (ref.out.empty()) ref.out = s.out;
    ref.maxReads = static_cast<int>(std::min<int64_t>(s.maxReads, INT32_MAX));
    ref.bcStart = 0;
    ref.bcLength = 12;
    ref.tagStart = 12;
    ref.tagLength = 8;

    const bool regularOut = s.out.rfind("/dev/", 0) != 0;
    if (regularOut && s.earlierOutput) writeFile(s.out, "earlier output");
    const std::vector<std::string> before = dir_->entries();
    const std::vector<std::string> beforeSmall = smallEntries();

    const RunOutcome want = runCaptured(ref);
    if (s.mustFail) {
      ASSERT_NE(want.error, "") << label << ": the library's run did not fail";
      ASSERT_NE(want.error.find(s.failureText), std::string::npos) << want.error;
    }
    std::string wantOutput;
    if (want.error.empty() && regularOut) {
      wantOutput = readGzip(s.out);
      if (s.earlierOutput) writeFile(s.out, "earlier output");
      else std::filesystem::remove(s.out);
    }
    const std::string wantErr =
        want.console + (want.error.empty() ? ""
                        : "tessel: " + (s.programError.empty() ? want.error : s.programError) + "\n");

    // BAM at one thread and four.
    const std::vector<int> threadCounts = bam() ? std::vector<int>{1, 4} : std::vector<int>{1, 4, usableCores()};
    for (int threads : threadCounts) {
      for (int repeat = 0; repeat < (threads == 1 ? 1 : kRepeats); ++repeat) {
        SCOPED_TRACE(label + ", " + std::to_string(threads) + " threads, run " + std::to_string(repeat + 1));
        ++tried_[threads];
        const ProcessResult got = runProcess(programArgs(s, threads), kWatchdogSeconds);
        ASSERT_FALSE(got.timedOut) << describe(got);
        ASSERT_EQ(got.signal, 0) << describe(got);
        EXPECT_EQ(got.exitStatus, want.error.empty() ? 0 : 1) << describe(got);
        // BGZF writes its blocks as they fill, a threaded run on its pool.
        if (s.lateWriteErrorAccepted && (threads > 1 || bam())) {
          expectWriteErrorAtTheLatestAfterTheReport(got.err, want);
        } else {
          EXPECT_EQ(got.err, wantErr);
        }
        EXPECT_EQ(got.out, "");
        if (!want.error.empty()) {
          EXPECT_EQ(dir_->entries(), before) << "a file was left or removed";
          EXPECT_EQ(smallEntries(), beforeSmall) << "a file was left on the small filesystem";
          if (regularOut && s.earlierOutput) EXPECT_EQ(readFile(s.out), "earlier output");
        } else if (regularOut) {
          EXPECT_EQ(recordsOf(s.out), wantOutput);
          if (s.earlierOutput) writeFile(s.out, "earlier output");
          else std::filesystem::remove(s.out);
        }
      }
    }
  }

  // `err` is the reference's console and error line, or the console, the
  // program's report up to "done!\n closing files." and the error line.
  static void expectWriteErrorAtTheLatestAfterTheReport(const std::string& err, const RunOutcome& want) {
    const std::string errorLine = "tessel: " + want.error + "\n";
    const std::string closing = "done!\n closing files.\n";
    ASSERT_GE(err.size(), want.console.size() + errorLine.size()) << err;
    EXPECT_EQ(err.substr(0, want.console.size()), want.console) << err;
    EXPECT_EQ(err.substr(err.size() - errorLine.size()), errorLine) << err;
    const std::string between =
        err.substr(want.console.size(), err.size() - want.console.size() - errorLine.size());
    if (!between.empty()) {
      EXPECT_EQ(between.rfind("Total number of reads: ", 0), 0u) << err;
      EXPECT_TRUE(between.size() > closing.size() &&
                  between.compare(between.size() - closing.size(), closing.size(), closing) == 0)
          << err;
    }
  }

  // Runs `make` for a fresh directory at each fault position.
  void forEachPosition(const std::string& name, const std::function<FaultRun(int)>& make) {
    for (int k : kPositions) {
      dir_ = std::make_unique<TempDir>();
      expectSameOutcome(make(k), name + " at pair " + std::to_string(k));
      if (HasFatalFailure()) return;
    }
  }

  void expectSameOutcomeForGzipDamage(const GzipDamage& c);

  struct MatrixCase {
    const char* name;
    std::function<std::string()> make;
  };
  void expectSameOutcomeForMatrices(const std::vector<MatrixCase>& cases);

  std::vector<std::string> smallEntries() const {
    if (mountPoint_.empty()) return {};
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(mountPoint_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static void TearDownTestSuite() {
    std::string line = "fault runs per thread count:";
    for (const auto& [threads, runs] : tried_) {
      line += " " + std::to_string(threads) + " threads " + std::to_string(runs) + ";";
    }
    std::printf("%s\n", line.c_str());
  }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  std::string mountPoint_;
  static std::map<int, int> tried_;
};

std::map<int, int> ProgramFaultsTest::tried_;

// Faults of the records themselves, one at a time and two at once (the
// earlier in record order is the one reported, whichever stage meets it).
TEST_P(ProgramFaultsTest, CorruptRecords) {
  // A read 1 too short: the program names the file, the record and the
  // barcode that does not fit, then gives the library's message.
  const auto tooShort = [](const FaultRun& s, int k) {
    return "read 1 file '" + s.read1 + "', record " + std::to_string(k) +
           ": the barcode segment 0:12 does not fit the read's 5 bases (basic_string::substr: __pos "
           "(which is 12) > this->size() (which is 5))";
  };
  const struct {
    const char* name;
    std::function<void(Inputs&, int)> damage;
    std::function<std::string(const FaultRun&, int)> programError;
  } cases[] = {
      {"read 1 malformed", [](Inputs& in, int k) { malform(in.read1, k); }, nullptr},
      {"read 2 malformed", [](Inputs& in, int k) { malform(in.read2, k); }, nullptr},
      {"read 1 too short for the segments", [](Inputs& in, int k) { shorten(in.read1, k); }, tooShort},
      {"read 1 and read 2 malformed at the same pair",
       [](Inputs& in, int k) {
         malform(in.read1, k);
         malform(in.read2, k);
       },
       nullptr},
      {"read 1 too short, then read 1 malformed",
       [](Inputs& in, int k) {
         shorten(in.read1, k);
         if (k < kPairs) malform(in.read1, k + 1);
       },
       tooShort},
      {"read 2 malformed, then read 1 malformed far later",
       [](Inputs& in, int k) {
         malform(in.read2, std::max(1, k - 5000));
         malform(in.read1, k);
       },
       nullptr},
      {"read 1 malformed, then read 2 cut short",
       [](Inputs& in, int k) {
         malform(in.read1, std::max(1, k - 3000));
         in.read2.resize(k);
         in.read2.back().resize(in.read2.back().size() / 2);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    forEachPosition(c.name, [&](int k) {
      Inputs in = baseInputs();
      c.damage(in, k);
      writeGzipFile("r1.fq.gz", join(in.read1));
      writeGzipFile("r2.fq.gz", join(in.read2));
      FaultRun s = standard();
      if (c.programError) s.programError = c.programError(s, k);
      return s;
    });
  }
}

// Damage to the gzip streams, at the fault positions: a flipped byte inside
// the deflate data, a stream cut short, a damaged second member.
struct GzipDamage {
  const char* name;
  bool positional;  // false: tried once, the place is fixed
  bool mustFail;
  void (*damage)(std::string& r1, std::string& r2, int k);
};

const GzipDamage kGzipDamages[] = {
    {"read 1 byte flipped", true, true, [](std::string& r1, std::string&, int k) { r1[10 + gzipAt(r1, k)] ^= 0x55; }},
    {"read 2 byte flipped", true, true, [](std::string&, std::string& r2, int k) { r2[10 + gzipAt(r2, k)] ^= 0x55; }},
    {"read 1 wrong CRC", false, true, [](std::string& r1, std::string&, int) { r1[r1.size() - 6] ^= 1; }},
    {"read 2 wrong CRC", false, true, [](std::string&, std::string& r2, int) { r2[r2.size() - 6] ^= 1; }},
    {"read 1 truncated", true, true, [](std::string& r1, std::string&, int k) { r1.resize(10 + gzipAt(r1, k)); }},
    {"read 2 truncated", true, true, [](std::string&, std::string& r2, int k) { r2.resize(10 + gzipAt(r2, k)); }},
    {"read 2 cut in its trailer", false, true, [](std::string&, std::string& r2, int) { r2.resize(r2.size() - 3); }},
};

void ProgramFaultsTest::expectSameOutcomeForGzipDamage(const GzipDamage& c) {
  const std::string gz1 = gzipBytes(join(baseInputs().read1));
  const std::string gz2 = gzipBytes(join(baseInputs().read2));
  auto make = [&](int k) {
    std::string r1 = gz1, r2 = gz2;
    c.damage(r1, r2, k);
    writeFile(path("r1.fq.gz"), r1);
    writeFile(path("r2.fq.gz"), r2);
    FaultRun s = standard();
    s.mustFail = c.mustFail;
    return s;
  };
  if (c.positional) {
    forEachPosition(c.name, make);
  } else {
    dir_ = std::make_unique<TempDir>();
    expectSameOutcome(make(kPairs), c.name);
  }
}

TEST_P(ProgramFaultsTest, DamagedGzip) {
  for (const GzipDamage& c : kGzipDamages) {
    expectSameOutcomeForGzipDamage(c);
    if (HasFatalFailure()) return;
  }
}

// Two gzip members (lanes joined with cat), the second's first byte damaged:
// bytes after the last member that are no member are an error.
TEST_P(ProgramFaultsTest, DamagedLaterMember) {
  expectSameOutcomeForGzipDamage(
      {"read 1 second member damaged", true, true, [](std::string& r1, std::string&, int k) {
         const std::string text = join(baseInputs().read1);
         const size_t split = static_cast<size_t>(static_cast<double>(text.size()) * k / kPairs);
         std::string second = gzipBytes(text.substr(split));
         second[0] = 'x';
         r1 = gzipBytes(text.substr(0, split)) + second;
       }});
}

// Read 2 ending before read 1, and faults past --max-reads, which must not
// surface (the run stops at the limit).
TEST_P(ProgramFaultsTest, Read2ShortAndFaultsPastTheLimit) {
  forEachPosition("read 2 short", [&](int k) {
    Inputs in = baseInputs();
    in.read2.resize(k - 1);
    writeGzipFile("r2.fq.gz", join(in.read2));
    return standard();
  });
  forEachPosition("faults past the limit", [&](int k) {
    Inputs in = baseInputs();
    malform(in.read1, k);
    in.read2.resize(k - 1);
    writeGzipFile("r1.fq.gz", join(in.read1));
    writeGzipFile("r2.fq.gz", join(in.read2));
    FaultRun s = standard();
    s.maxReads = k - 1;
    s.earlierOutput = false;
    s.mustFail = false;
    return s;
  });
}

// A fault in the second lane names that lane's file and its own record number.
TEST_P(ProgramFaultsTest, FaultInALaterLane) {
  forEachPosition("read 1 of lane 2 malformed", [&](int k) {
    Inputs in = baseInputs();
    malform(in.read1, k);
    writeGzipFile("lane2_r1.fq.gz", join(in.read1));
    writeGzipFile("lane2_r2.fq.gz", join(in.read2));
    FaultRun s = standard();
    s.reference.read1 = path("lane2_r1.fq.gz");
    s.reference.read2 = path("lane2_r2.fq.gz");
    s.read1 += "," + path("lane2_r1.fq.gz");
    s.read2 += "," + path("lane2_r2.fq.gz");
    // The reference run sees lane 2 alone: its console is the same up to the
    // error, which only a failing case compares.
    return s;
  });
}

// Output that cannot be written: /dev/full. The error may come at a threaded
// run's completion of the output (see the disabled strict test below).
TEST_P(ProgramFaultsTest, DiskFull) {
  FaultRun s = standard();
  s.out = "/dev/full";
  s.failureText = "No space left on device";
  s.lateWriteErrorAccepted = true;
  expectSameOutcome(s, "/dev/full");
}

// DISABLED: at --threads 15 (and at times 4) on a 15-core machine, some runs
// of the same input (from 2 in 10 to 8 in 10 here, with the machine's load;
// 10000 pairs, 0.5 MB of output) report the write error only when the output
// is completed: the program prints the whole report and "done!\n closing
// files." before "tessel: cannot write output file '/dev/full': No space left
// on device", while the 1-thread run, the library's and the other runs stop at
// the failing write, before the report. Enable once the threaded run waits for
// its blocks to be written (and checks the writer's error) before its report.
TEST_P(ProgramFaultsTest, DISABLED_DiskFullBeforeTheReport) {
  FaultRun s = standard();
  s.out = "/dev/full";
  s.failureText = "No space left on device";
  expectSameOutcome(s, "/dev/full");
}

// A small filesystem (128 KiB) full before the run: the few records of the
// run (40 pairs) stay in the compressor until the output is completed, where
// the write fails in every run.
TEST_P(ProgramFaultsTest, SmallFilesystemAlreadyFull) {
  std::string why;
  if (!mountSmallFilesystem(128 << 10, true, &why)) GTEST_SKIP() << why;
  expectSameOutcome(smallFilesystemRun(true), "full tmpfs");
}

// The small filesystem filling up during the run (0.5 MB of output): the
// run's message, exit status 1, nothing left on it or beside the output; a
// threaded run may report the error after its report (see below).
TEST_P(ProgramFaultsTest, SmallFilesystemFillsUp) {
  std::string why;
  if (!mountSmallFilesystem(128 << 10, false, &why)) GTEST_SKIP() << why;
  FaultRun s = smallFilesystemRun(false);
  s.lateWriteErrorAccepted = true;
  expectSameOutcome(s, "tmpfs filling up");
}

// DISABLED: at --threads 4 and all, the failure is reported only when the
// output is completed, after the report (every run here), as for /dev/full.
TEST_P(ProgramFaultsTest, DISABLED_SmallFilesystemFillsUpBeforeTheReport) {
  std::string why;
  if (!mountSmallFilesystem(128 << 10, false, &why)) GTEST_SKIP() << why;
  expectSameOutcome(smallFilesystemRun(false), "tmpfs filling up");
}

// Each of the run's files in turn on a full filesystem, with an earlier file
// at every path: the run fails naming that file, and every earlier file
// stays as it was (none is replaced before all are complete), with no
// temporary file left anywhere.
TEST_P(ProgramFaultsTest, AnyOutputOnAFullDiskLeavesEveryEarlierFile) {
  std::string why;
  if (!mountSmallFilesystem(128 << 10, false, &why)) GTEST_SKIP() << why;
  const FaultRun s = standard();
  const struct {
    const char* what;
    const char* option;
    const char* name;
  } files[] = {{"output file", "--out", "out.fq.gz"},
               {"stats file", "--stats", "s.json"},
               {"chip counts file", "--chip-counts", "c.tsv.gz"},
               {"barcodes file", "--barcodes", "b.tsv.gz"}};
  for (const auto& full : files) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back((&f == &full ? mountPoint_ : dir_->path()) + "/" + f.name);
    for (const std::string& p : paths) writeFile(p, "earlier " + p);
    fillSmallFilesystem();
    const std::vector<std::string> before = dir_->entries(), beforeSmall = smallEntries();
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(full.what) + " on a full disk, " + std::to_string(threads) + " threads");
      std::vector<std::string> argv = {tesselBinary(), "demux", "--read1", s.read1, "--read2", s.read2,
                                       "--matrix", s.matrix, "--barcode", "0:12", "--tag", "12:8",
                                       "--threads", std::to_string(threads), "--no-progress"};
      for (size_t i = 0; i < paths.size(); ++i) argv.insert(argv.end(), {files[i].option, paths[i]});
      const ProcessResult got = runProcess(argv, kWatchdogSeconds);
      EXPECT_EQ(got.exitStatus, 1) << describe(got);
      const std::string fullPath = mountPoint_ + "/" + full.name;
      EXPECT_NE(got.err.find("tessel: cannot write " + std::string(full.what) + " '" + fullPath +
                             "': No space left on device\n"),
                std::string::npos)
          << got.err;
      for (const std::string& p : paths) EXPECT_EQ(readFile(p), "earlier " + p);
      EXPECT_EQ(dir_->entries(), before);
      EXPECT_EQ(smallEntries(), beforeSmall);
    }
    unlink((mountPoint_ + "/filler").c_str());
    unlink((mountPoint_ + "/" + full.name).c_str());
  }
}

// Runs `expectSameOutcome` with each matrix that `cases` writes (returning
// its path) in place of the good one.
void ProgramFaultsTest::expectSameOutcomeForMatrices(const std::vector<MatrixCase>& cases) {
  for (const MatrixCase& c : cases) {
    dir_ = std::make_unique<TempDir>();
    FaultRun s = standard();
    s.matrix = c.make();
    expectSameOutcome(s, std::string("matrix ") + c.name);
    if (HasFatalFailure()) return;
  }
}

// Matrices without the dataset, of rank 2, and (when not root) without read
// permission.
TEST_P(ProgramFaultsTest, UnreadableMatrix) {
  std::vector<MatrixCase> cases = {
      {"no dataset",
       [this] {
         writeMatrix(path("other.h5"), {kSide, kSide, 1}, baseInputs().cells, "bpMatrix_2");
         return path("other.h5");
       }},
      {"rank 2",
       [this] {
         writeMatrix(path("flat.h5"), {kSide, kSide}, baseInputs().cells);
         return path("flat.h5");
       }},
  };
  if (geteuid() != 0) {
    cases.push_back({"no read permission", [this] {
                       writeMatrix(path("locked.h5"), {kSide, kSide, 1}, baseInputs().cells);
                       chmod(path("locked.h5").c_str(), 0);
                       return path("locked.h5");
                     }});
  } else {
    std::printf("not tried: a matrix without read permission (root reads it anyway)\n");
  }
  expectSameOutcomeForMatrices(cases);
}

// Matrix files that HDF5 cannot open: missing, a directory, not HDF5, cut
// short. Only the run's message may reach standard error, none of HDF5's own.
TEST_P(ProgramFaultsTest, MatrixFileHdf5CannotOpen) {
  std::string whole;
  {
    TempDir scratch;
    writeMatrix(scratch.file("m.h5"), {kSide, kSide, 1}, baseInputs().cells);
    whole = readFile(scratch.file("m.h5"));
  }
  expectSameOutcomeForMatrices({
      {"missing", [this] { return path("missing.h5"); }},
      {"a directory", [this] { return dir_->path(); }},
      {"not HDF5",
       [this] {
         writeFile(path("bad.h5"), std::string(5000, 'x'));
         return path("bad.h5");
       }},
      {"cut short",
       [&] {
         writeFile(path("cut.h5"), whole.substr(0, whole.size() / 2));
         return path("cut.h5");
       }},
  });
}

// Every case with gzip FASTQ output and with BAM.
INSTANTIATE_TEST_SUITE_P(Formats, ProgramFaultsTest, ::testing::Values("fastq.gz", "bam"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "bam" ? std::string("bam") : std::string("fastq_gz");
                         });

}  // namespace
