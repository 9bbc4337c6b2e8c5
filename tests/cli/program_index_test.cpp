// `tessel index` and `tessel demux --index` as a user runs them: a run with
// the index file writes exactly the records and console lines of a run that
// builds its index, at one thread and at several; the file does not depend
// on the thread count; a wrong, damaged or missing index file, an index of
// another matrix and the missing inputs end the command with a message
// naming the file and no output left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

// Writes a small matrix and 2000 read pairs to a temporary directory, runs the program on them and
// judges it by exit status, standard error and the files it leaves. The fixture's setup makes the
// inputs, and two helpers turn paths and options into command lines; a test that demultiplexes
// with an index file has to build it first. Expected records and counts are not stored: they come
// from a run on the matrix in the same test. Exit status 1 is expected of a run that fails on its
// files, 2 of a command line that lacks a required option.
constexpr double kWatchdogSeconds = 60;

#ifdef TESSEL_BINARY
const std::string kBinary = TESSEL_BINARY;
#else
// Left empty when the build defines no binary path; SetUp tests for this and skips.
const std::string kBinary;
#endif

class ProgramIndexTest : public ::testing::Test {
 protected:
  // Runs before each test. GTEST_SKIP returns from here, so neither the inputs nor the test body
  // are reached without a binary.
  void SetUp() override {
    if (kBinary.empty()) GTEST_SKIP() << "the tessel binary is not built";
    writeSmallMatrix(dir.file("m.h5"));
    std::string r1, r2;
    const char* barcodes[] = {"GGGG", "ACGT", "CCCC", "TTTT", "CAAA", "AAAA", "GTGT", "ACGA"};
    for (int i = 0; i < 2000; ++i) {
      // Read 1 is 7 to 11 bases long, so the segments 0:4 and 4:2 that demux() asks for, 6 bases
      // in all, fit every read. For i = 7 it is ACGA + ACG + TT: barcode ACGA, tag AC.
      const std::string seq1 = std::string(barcodes[i % 8]) + "ACG" + std::string(i % 5, 'T');
      // Read 2 varies from 1 to 37 bases, one letter repeated; i = 7 gives eight G's.
      const std::string seq2 = std::string(1 + i % 37, "ACGTN"[i % 5]);
      r1 += "@p" + std::to_string(i) + "\n" + seq1 + "\n+\n" + std::string(seq1.size(), 'I') + "\n";
      r2 += "@p" + std::to_string(i) + " mate\n" + seq2 + "\n+\n" + std::string(seq2.size(), 'F') + "\n";
    }
    writeGzip(dir.file("r1.fq.gz"), r1);
    writeGzip(dir.file("r2.fq.gz"), r2);
  }

  // The default of two threads serves the tests where the thread count does not matter.
  ProcessResult index(const std::string& matrix, const std::string& out, int threads = 2) {
    return runProcess({kBinary, "index", "--matrix", matrix, "--out", out, "--threads", std::to_string(threads)},
                      kWatchdogSeconds);
  }

  // `tessel demux` with `source` (--matrix and/or --index) and `extra`.
  ProcessResult demux(const std::vector<std::string>& source, const std::string& out,
                      const std::vector<std::string>& extra = {}) {
    // The segments must stay within the shortest read 1 that SetUp writes. `source` may be empty,
    // which gives a command line with neither --matrix nor --index.
    std::vector<std::string> argv = {kBinary, "demux", "--read1", dir.file("r1.fq.gz"), "--read2",
                                     dir.file("r2.fq.gz"), "--out", out, "--barcode", "0:4", "--tag", "4:2"};
    argv.insert(argv.end(), source.begin(), source.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, kWatchdogSeconds);
  }

  // Googletest builds a new fixture for each test, so no test sees the index files or outputs of
  // another.
  TempDir dir;
};

TEST_F(ProgramIndexTest, RunsWithTheIndexFileWriteTheSameRecords) {
  const ProcessResult built = index(dir.file("m.h5"), dir.file("m.idx"), 3);
  ASSERT_EQ(built.exitStatus, 0) << describe(built);
  EXPECT_NE(built.err.find("in '" + dir.file("m.idx") + "'"), std::string::npos) << built.err;
  // The file is the same whatever the thread count.
  ASSERT_EQ(index(dir.file("m.h5"), dir.file("m1.idx"), 1).exitStatus, 0);
  EXPECT_EQ(readFile(dir.file("m1.idx")), readFile(dir.file("m.idx")));

  // The index file alone, then together with the matrix it was built from, which must be accepted
  // as a match.
  const std::vector<std::vector<std::string>> sources = {
      {"--index", dir.file("m.idx")}, {"--matrix", dir.file("m.h5"), "--index", dir.file("m.idx")}};
  for (const int threads : {1, 4}) {
    const std::vector<std::string> extra = {"--threads", std::to_string(threads), "--chip-counts",
                                            dir.file("counts.tsv.gz"), "--bin-size", "1"};
    // Repeated for each thread count, so compressed bytes are compared only between runs with
    // equal thread counts.
    const ProcessResult reference = demux({"--matrix", dir.file("m.h5")}, dir.file("ref.fq.gz"), extra);
    ASSERT_EQ(reference.exitStatus, 0) << describe(reference);
    const std::string records = readFile(dir.file("ref.fq.gz"));
    // Read now, because the runs below write their counts to this same path.
    const std::string counts = readGzip(dir.file("counts.tsv.gz"));
    // Without this, two outputs that both held no records would pass as equal.
    ASSERT_NE(readGzip(dir.file("ref.fq.gz")), "");
    for (const auto& source : sources) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + source[0] + " " + std::to_string(source.size()));
      const ProcessResult r = demux(source, dir.file("out.fq.gz"), extra);
      ASSERT_EQ(r.exitStatus, 0) << describe(r);
      // The output paths differ between the two runs, so this also requires that the console text
      // does not depend on the output's name or on where the index came from.
      EXPECT_EQ(r.err, reference.err);
      // Compares the compressed bytes, which is stricter than comparing the records; the counts
      // are compared after decompression.
      EXPECT_EQ(readFile(dir.file("out.fq.gz")), records);
      EXPECT_EQ(readGzip(dir.file("counts.tsv.gz")), counts);
    }
  }
}

TEST_F(ProgramIndexTest, WrongIndexFilesEndTheRunNamingThem) {
  ASSERT_EQ(index(dir.file("m.h5"), dir.file("m.idx")).exitStatus, 0);
  // Another matrix.
  writeMatrix(dir.file("other.h5"), {1, 1, 1}, {7});
  ASSERT_EQ(index(dir.file("other.h5"), dir.file("other.idx")).exitStatus, 0);
  // Serves twice: as the source of the cut file and, at the end, as proof that the index file was
  // not altered.
  const std::string whole = readFile(dir.file("m.idx"));
  writeFile(dir.file("cut.idx"), whole.substr(0, whole.size() - 100));
  struct Case {
    const char* what;
    std::vector<std::string> source;
    // Searched for within standard error, so it may be just the start of a line: "No such file"
    // also matches a longer system message.
    std::string message;
  } cases[] = {
      {"index of another matrix", {"--matrix", dir.file("m.h5"), "--index", dir.file("other.idx")},
       "tessel: index file '" + dir.file("other.idx") + "' was built from another matrix than '" +
           dir.file("m.h5") + "'"},
      {"cut index", {"--index", dir.file("cut.idx")}, "tessel: cannot use index file '" + dir.file("cut.idx") + "': the file is cut short"},
      {"matrix given as index", {"--index", dir.file("m.h5")}, "tessel: cannot use index file '" + dir.file("m.h5") + "': not a Tessel index file"},
      {"missing index", {"--index", dir.file("none.idx")}, "tessel: cannot use index file '" + dir.file("none.idx") + "': No such file"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = demux(c.source, dir.file("out.fq.gz"), {"--threads", "2"});
    EXPECT_EQ(r.exitStatus, 1) << c.what << "\n" << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    // access() gives -1 when the path does not exist. The cases share this path, so a file left by
    // one would fail the later ones as well.
    EXPECT_EQ(access(dir.file("out.fq.gz").c_str(), F_OK), -1) << c.what;
  }
  // No pair at all: the chip counts are still written, sized from the index.
  writeGzip(dir.file("none1.fq.gz"), "");
  writeGzip(dir.file("none2.fq.gz"), "");
  ProcessResult empty = runProcess({kBinary, "demux", "--read1", dir.file("none1.fq.gz"), "--read2", dir.file("none2.fq.gz"),
                                    "--index", dir.file("m.idx"), "--out", dir.file("empty.fq.gz"), "--barcode", "0:4",
                                    "--tag", "4:2", "--chip-counts", dir.file("empty.tsv.gz")},
                                   kWatchdogSeconds);
  EXPECT_EQ(empty.exitStatus, 0) << describe(empty);
  EXPECT_EQ(access(dir.file("empty.tsv.gz").c_str(), F_OK), 0);
  const ProcessResult neither = demux({}, dir.file("out.fq.gz"));
  EXPECT_EQ(neither.exitStatus, 2) << describe(neither);
  EXPECT_NE(neither.err.find("give the barcode-position matrix (--matrix) or its index file (--index)"),
            std::string::npos) << neither.err;
  // The output path is the index file itself; the run has to refuse before it writes, or the
  // comparison below fails.
  const ProcessResult onto = demux({"--index", dir.file("m.idx")}, dir.file("m.idx"));
  EXPECT_EQ(onto.exitStatus, 1) << describe(onto);
  EXPECT_NE(onto.err.find("is the same file as the index file"), std::string::npos) << onto.err;
  EXPECT_EQ(readFile(dir.file("m.idx")), whole);
}

TEST_F(ProgramIndexTest, TheIndexCommandsFailuresLeaveNoFile) {
  const std::string matrix = readFile(dir.file("m.h5"));
  const ProcessResult onto = index(dir.file("m.h5"), dir.file("m.h5"));
  EXPECT_EQ(onto.exitStatus, 1) << describe(onto);
  EXPECT_NE(onto.err.find("is the same file as the barcode-position matrix"), std::string::npos) << onto.err;
  EXPECT_EQ(readFile(dir.file("m.h5")), matrix);
  const ProcessResult missing = index(dir.file("none.h5"), dir.file("x.idx"));
  EXPECT_EQ(missing.exitStatus, 1) << describe(missing);
  EXPECT_NE(missing.err.find("cannot read barcode-position matrix '" + dir.file("none.h5") + "'"), std::string::npos)
      << missing.err;
  // An output path that cannot be written is named as the command's output.
  const ProcessResult nowhere = index(dir.file("m.h5"), dir.file("none/x.idx"));
  EXPECT_EQ(nowhere.exitStatus, 1) << describe(nowhere);
  // Compared whole, unlike the other messages here, so nothing else may appear on standard error.
  // The directory "none" is never created, which is what makes the open fail.
  EXPECT_EQ(nowhere.err, "tessel: cannot open output index file '" + dir.file("none/x.idx") +
                             "': No such file or directory\n");
  // No --out is given: a usage error, hence status 2.
  const ProcessResult usage = runProcess({kBinary, "index", "--matrix", dir.file("m.h5")}, kWatchdogSeconds);
  EXPECT_EQ(usage.exitStatus, 2) << describe(usage);
  // Exactly the three files of SetUp, in name order, after all four failed commands: no index and
  // no temporary file. A new input in SetUp has to be added here.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.h5", "r1.fq.gz", "r2.fq.gz"}));
}

}  // namespace
