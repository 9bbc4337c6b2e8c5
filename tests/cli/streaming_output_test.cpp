// Output into streams: `--out -` through a pipe into samtools and zcat, into
// a FIFO, a reader that goes away early (a failure: exit 1, "Broken pipe"),
// and a run failing half way, whose stream readers can tell is incomplete
// (no BGZF end-of-file block; a gzip member cut short).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "alignment_support.h"
#include "fault_inputs_support.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

// How a test reads each format back into text: samtools for BAM and SAM,
// zcat for gzip FASTQ, cat for FASTQ.
struct Format {
  std::string name;
  std::string reader;  // a command reading standard input
};

const std::vector<Format> kFormats = {
    {"bam", "samtools view -"}, {"sam", "samtools view -"}, {"fastq.gz", "zcat"}, {"fastq", "cat"}};

class StreamingOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    if (!haveTool("samtools")) GTEST_SKIP() << "samtools is not installed";
    writeMatrix(dir.file("m.h5"), {kSide, kSide, 1}, baseInputs().cells);
    writeGzip(dir.file("r1.fq.gz"), join(baseInputs().read1));
    writeGzip(dir.file("r2.fq.gz"), join(baseInputs().read2));
  }

  // The shell command of a run (standard error to err.txt).
  std::string command(const std::string& out, const std::string& format, int threads,
                      const std::string& extra = "") const {
    return shellQuote(tesselBinary()) + " demux --read1 " + shellQuote(dir.file("r1.fq.gz")) +
           " --read2 " + shellQuote(dir.file("r2.fq.gz")) + " --matrix " + shellQuote(dir.file("m.h5")) +
           " --out " + shellQuote(out) + " --format " + format + " --barcode 0:12 --tag 12:8 --threads " +
           std::to_string(threads) + " --no-progress " + extra + " 2>" + shellQuote(dir.file("err.txt"));
  }

  // The records of a run into a file, as `format.reader` prints them.
  std::string fromFile(const Format& format, int threads) {
    const std::string out = dir.file("file." + format.name);
    const ProcessResult r = shell(command(out, format.name, threads));
    EXPECT_EQ(r.exitStatus, 0) << describe(r) << readFile(dir.file("err.txt"));
    return shell(format.reader + " < " + shellQuote(out)).out;
  }

  std::string err() const { return readFile(dir.file("err.txt")); }

  TempDir dir;
};

TEST_F(StreamingOutputTest, StandardOutputIntoAPipe) {
  for (const Format& format : kFormats) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(format.name + ", " + std::to_string(threads) + " threads");
      const std::string want = fromFile(format, threads);
      ASSERT_GT(want.size(), 10000u);
      const ProcessResult r = shell("set -o pipefail; " + command("-", format.name, threads, "--stats " +
                                    shellQuote(dir.file("s.json"))) + " | " + format.reader,
                                    true);
      EXPECT_EQ(r.exitStatus, 0) << describe(r) << err();
      EXPECT_EQ(r.out, want);
      EXPECT_NE(err().find("Demultiplexing completed."), std::string::npos) << err();
      // No file was made for "-", and no temporary file was left.
      for (const std::string& name : dir.entries()) EXPECT_TRUE(name != "-" && name[0] != '.') << name;
    }
  }
}

// A FIFO as --out (and standard output into one): STAR's way of reading.
TEST_F(StreamingOutputTest, IntoAFifo) {
  const std::string fifo = dir.file("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Format& bam = kFormats[0];
  for (const int threads : {1, 4}) {
    const std::string want = fromFile(bam, threads);
    for (const std::string& target : {std::string("fifo"), std::string("-")}) {
      SCOPED_TRACE(target + ", " + std::to_string(threads) + " threads");
      const std::string run = target == "fifo" ? command(fifo, "bam", threads)
                                               : command("-", "bam", threads) + " > " + shellQuote(fifo);
      const ProcessResult r = shell("samtools view " + shellQuote(fifo) + " > " + shellQuote(dir.file("got")) +
                                    " & " + run + "; status=$?; wait $! || exit 9; exit $status");
      EXPECT_EQ(r.exitStatus, 0) << describe(r) << err();
      EXPECT_EQ(readFile(dir.file("got")), want);
    }
  }
}

// A reader that goes away before the end fails the run: exit 1, the write's
// error on standard error.
TEST_F(StreamingOutputTest, ReaderThatClosesEarlyFailsTheRun) {
  for (const std::string format : {"bam", "fastq.gz", "fastq", "sam"}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(format + ", " + std::to_string(threads) + " threads");
      // Level 0: the output is far larger than what the pipe holds.
      const ProcessResult r =
          shell("set -o pipefail; " + command("-", format, threads, "--level 0") + " | head -c 1000 > /dev/null", true);
      EXPECT_EQ(r.exitStatus, 1) << describe(r) << err();
      const std::string last = "tessel: cannot write output to standard output: Broken pipe\n";
      const std::string text = err();
      ASSERT_GE(text.size(), last.size()) << text;
      EXPECT_EQ(text.substr(text.size() - last.size()), last);
    }
  }
}

// A run failing half way (read 1 malformed at pair 6001, in the second
// batch) exits 1 with the library's message, and the stream it leaves is
// visibly incomplete for BGZF and gzip readers: no end-of-file block, a
// member cut short. What came before is the start of the full output.
TEST_F(StreamingOutputTest, FailureHalfWayLeavesAVisiblyIncompleteStream) {
  const std::string full[] = {fromFile(kFormats[0], 1), fromFile(kFormats[2], 1)};
  Inputs in = baseInputs();
  malform(in.read1, 6001);
  writeGzip(dir.file("r1.fq.gz"), join(in.read1));
  RunArgs ref;
  ref.read1 = dir.file("r1.fq.gz");
  ref.read2 = dir.file("r2.fq.gz");
  ref.matrix = dir.file("m.h5");
  ref.out = dir.file("reference.fq.gz");
  ref.maxReads = kPairs;
  ref.bcLength = 12;
  ref.tagStart = 12;
  ref.tagLength = 8;
  const RunOutcome want = runCaptured(ref);
  ASSERT_NE(want.error, "");
  const std::string fifo = dir.file("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int f : {0, 1}) {
    const Format& format = kFormats[f == 0 ? 0 : 2];
    for (const int threads : {1, 4}) {
      for (const std::string& target : {std::string("-"), std::string("fifo")}) {
        SCOPED_TRACE(format.name + ", " + std::to_string(threads) + " threads, into " + target);
        const std::string captured = dir.file("captured");
        const std::string run = target == "-" ? command("-", format.name, threads) + " > " + shellQuote(captured)
                                              : "cat " + shellQuote(fifo) + " > " + shellQuote(captured) + " & " +
                                                    command(fifo, format.name, threads) + "; s=$?; wait; exit $s";
        const ProcessResult r = shell(run);
        EXPECT_EQ(r.exitStatus, 1) << describe(r);
        EXPECT_EQ(err(), want.console + "tessel: " + want.error + "\n");
        EXPECT_NE(shell("gzip -t " + shellQuote(captured) + " 2>/dev/null").exitStatus, 0);
        const ProcessResult read = shell(format.reader + " < " + shellQuote(captured) + " 2>/dev/null");
        EXPECT_NE(read.exitStatus, 0) << "the reader took the stream for complete";
        if (format.name == "bam") {
          EXPECT_NE(shell("samtools quickcheck -u " + shellQuote(captured)).exitStatus, 0);
        }
        // The records of the first batch came through, and only records of the run.
        EXPECT_GT(read.out.size(), 1000u);
        EXPECT_EQ(full[f].compare(0, read.out.size(), read.out), 0);
      }
    }
  }
}

}  // namespace
