// The program's run in this process under faults (the TSan build runs these
// with every thread instrumented): at 2, 4 and all threads, a corrupt record,
// a truncated gzip, read 2 short, /dev/full and an unreadable matrix each
// throw the exception of the library's run, of the same type and with the
// same message, after the same console lines; every thread the run started
// is joined when it returns, and no file is left behind.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/demux_options.h"
#include "cli/demux_run.h"
#include "cli/interrupt_guard.h"
#include "cli/progress_line.h"
#include "fault_inputs_support.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

// This executable writes BGZF output to a full disk in its own process.
#include "engine/leak_suppressions.h"

namespace {

// Whether this process is back to `count` threads within a few seconds: a
// joined thread may still be listed for a moment while the kernel ends it.
bool threadsBackTo(int count) {
  for (int waited = 0; waited < 5000; ++waited) {
    if (threadCount() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The program's run of `options`, its standard error captured.
RunOutcome runProgramInProcess(const DemuxOptions& options, InterruptGuard& guard) {
  RunOutcome outcome;
  std::ostringstream console;
  std::streambuf* const standardError = std::cerr.rdbuf(console.rdbuf());
  const CaughtError caught = catchError([&] {
    ProgressLine progress(2, false);
    runDemux(options, guard, progress);
  });
  outcome.error = caught.message;
  outcome.errorKind = caught.kind;
  std::cerr.rdbuf(standardError);
  outcome.console = console.str();
  return outcome;
}

class PipelineFaultsTest : public ::testing::Test {
 protected:
  // Writes the fixture's files with `damage` applied; returns the run.
  DemuxOptions prepare(const std::function<void(Inputs&)>& damage) {
    Inputs in = baseInputs();
    damage(in);
    writeMatrix(dir.file("m.h5"), {kSide, kSide, 1}, in.cells);
    writeGzip(dir.file("r1.fq.gz"), join(in.read1));
    writeGzip(dir.file("r2.fq.gz"), join(in.read2));
    writeFile(dir.file("out.fq.gz"), "earlier output");
    DemuxOptions o;
    o.run = RunSettings::singleLane(dir.file("r1.fq.gz"), dir.file("r2.fq.gz"), dir.file("m.h5"),
                                    dir.file("out.fq.gz"), INT64_MAX, {0, 12}, {12, 8}, 1);
    o.progress = ProgressMode::Off;
    return o;
  }

  // The library's run of `o` fails; the program's, at each thread count,
  // fails the same way and gives everything back.
  void expectSameFailure(const DemuxOptions& o, const std::string& label) {
    RunArgs ref;
    ref.read1 = o.run.read1Paths[0];
    ref.read2 = o.run.read2Paths[0];
    ref.matrix = o.run.matrixPath;
    ref.out = o.run.outPath;
    ref.maxReads = static_cast<int>(std::min<int64_t>(o.run.maxReads, INT32_MAX));
    ref.bcStart = o.run.barcode.start;
    ref.bcLength = o.run.barcode.length;
    ref.tagStart = o.run.tag.start;
    ref.tagLength = o.run.tag.length;
    const std::vector<std::string> before = dir.entries();
    const RunOutcome want = runCaptured(ref);
    ASSERT_NE(want.error, "") << label << ": the library's run did not fail";
    for (int threads : {2, 4, usableCores()}) {
      SCOPED_TRACE(label + ", " + std::to_string(threads) + " threads");
      DemuxOptions run = o;
      run.threads = threads;
      const int threadsBefore = threadCount();
      const RunOutcome got = runProgramInProcess(run, *guard);
      EXPECT_TRUE(threadsBackTo(threadsBefore)) << threadCount() << " threads, " << threadsBefore << " before";
      EXPECT_EQ(got.errorKind, want.errorKind);
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.console, want.console);
      EXPECT_EQ(dir.entries(), before);
      if (o.run.outPath == dir.file("out.fq.gz")) EXPECT_EQ(readFile(o.run.outPath), "earlier output");
    }
  }

  static sigset_t currentSignalMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
  }

  // The guard blocks the signals it watches in this thread; later tests of
  // the process get the mask they had.
  void TearDown() override {
    guard.reset();
    pthread_sigmask(SIG_SETMASK, &signalMask_, nullptr);
  }

  TempDir dir;
  const sigset_t signalMask_ = currentSignalMask();  // before the guard's
  std::unique_ptr<InterruptGuard> guard = std::make_unique<InterruptGuard>();
};

TEST_F(PipelineFaultsTest, FaultsEndTheRunWithTheLibrarysError) {
  const struct {
    const char* name;
    std::function<void(Inputs&)> damage;
  } cases[] = {
      {"read 1 malformed in the second batch", [](Inputs& in) { malform(in.read1, 6001); }},
      {"read 1 malformed at the last pair", [](Inputs& in) { malform(in.read1, kPairs); }},
      {"read 2 malformed at the first pair", [](Inputs& in) { malform(in.read2, 1); }},
      {"read 1 too short for the tag", [](Inputs& in) { shorten(in.read1, 4097); }},
      {"read 2 short", [](Inputs& in) { in.read2.resize(5000); }},
      {"read 2 malformed before a read 1 fault",
       [](Inputs& in) {
         malform(in.read2, 300);
         malform(in.read1, 9000);
       }},
      {"read 1 too short before a read 1 fault",
       [](Inputs& in) {
         shorten(in.read1, 4096);
         malform(in.read1, 4097);
       }},
  };
  for (const auto& c : cases) {
    expectSameFailure(prepare(c.damage), c.name);
    if (HasFatalFailure()) return;
  }
}

TEST_F(PipelineFaultsTest, TruncatedGzip) {
  DemuxOptions o = prepare([](Inputs&) {});
  const std::string gz = readFile(o.run.read2Paths[0]);
  writeFile(o.run.read2Paths[0], gz.substr(0, gzipAt(gz, 7000)));
  expectSameFailure(o, "read 2 truncated");
  writeFile(o.run.read2Paths[0], gz);
  const std::string gz1 = readFile(o.run.read1Paths[0]);
  writeFile(o.run.read1Paths[0], gz1.substr(0, gz1.size() - 4));
  expectSameFailure(o, "read 1 cut in its trailer");
}

TEST_F(PipelineFaultsTest, UnreadableMatrix) {
  DemuxOptions o = prepare([](Inputs&) {});
  writeMatrix(dir.file("flat.h5"), {kSide, kSide}, baseInputs().cells);
  o.run.matrixPath = dir.file("flat.h5");
  expectSameFailure(o, "matrix of rank 2");
  o.run.matrixPath = dir.file("missing.h5");
  expectSameFailure(o, "missing matrix");
}

// The output's completion failing on /dev/full: the compression threads are
// joined all the same.
TEST_F(PipelineFaultsTest, DiskFullJoinsTheCompressionThreads) {
  DemuxOptions o = prepare([](Inputs&) {});
  o.run.maxReads = 3;  // the few records stay in the compressor until the end
  o.run.outPath = "/dev/full";
  expectSameFailure(o, "/dev/full");
}

}  // namespace
