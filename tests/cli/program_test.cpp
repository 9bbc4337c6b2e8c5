// The `tessel` binary as a user runs it: the same files and console text as
// the library's run at every thread count, lanes, the command line's usage
// errors, run errors, --stats, a closed standard error, and signals in every
// phase. Every run is under a watchdog, so a hang fails instead of blocking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <H5public.h>
#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include "alignment_support.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 60;

#ifdef TESSEL_BINARY
const std::string kBinary = TESSEL_BINARY;
#else
const std::string kBinary;
#endif

// Pairs of every outcome over the small matrix (4-base barcodes at 0, a
// 2-base tag at 4): exact hits, one-bit variants (AAAA finds CAAA), the
// ambiguous TTTT (written at x0 y0), misses, and reads of varied lengths.
void writePairs(const std::string& read1, const std::string& read2, int pairs, unsigned seed) {
  std::mt19937 random(seed);
  const char* barcodes[] = {"GGGG", "ACGT", "CCCC", "TTTT", "CAAA", "AAAA", "GTGT", "ACGA"};
  std::string text1, text2;
  for (int i = 0; i < pairs; ++i) {
    std::string seq1 = barcodes[random() % 8];
    for (unsigned n = 2 + random() % 6; n > 0; --n) seq1 += "ACGT"[random() % 4];
    std::string seq2;
    for (unsigned n = 1 + random() % 40; n > 0; --n) seq2 += "ACGTN"[random() % 5];
    text1 += "@q" + std::to_string(i) + "/1\n" + seq1 + "\n+\n" + std::string(seq1.size(), 'I') + "\n";
    text2 += "@q" + std::to_string(i) + " mate\n" + seq2 + "\n+\n" + std::string(seq2.size(), 'F') + "\n";
  }
  writeGzip(read1, text1);
  writeGzip(read2, text2);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kBinary.empty()) GTEST_SKIP() << "the tessel binary is not built";
    writeSmallMatrix(dir.file("m.h5"));
    writePairs(dir.file("r1.fq.gz"), dir.file("r2.fq.gz"), 3000, 1);
    reference.read1 = dir.file("r1.fq.gz");
    reference.read2 = dir.file("r2.fq.gz");
    reference.matrix = dir.file("m.h5");
    reference.out = dir.file("reference.fq.gz");
    reference.maxReads = 1 << 30;
  }

  // `tessel demux` on the fixture's files, then `extra`.
  std::vector<std::string> demux(const std::string& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kBinary,    "demux",   "--read1",        reference.read1,
                                     "--read2",  reference.read2, "--matrix", reference.matrix,
                                     "--out",    out,       "--barcode",      "0:4",
                                     "--tag",    "4:2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // Entries of the directory other than the fixture's own files.
  std::vector<std::string> producedFiles() const {
    std::vector<std::string> produced;
    for (const std::string& name : dir.entries()) {
      if (name != "m.h5" && name != "r1.fq.gz" && name != "r2.fq.gz" && name != "reference.fq.gz") {
        produced.push_back(name);
      }
    }
    return produced;
  }

  TempDir dir;
  RunArgs reference;
};

TEST_F(ProgramTest, SameFilesAndConsoleAsTheLibraryRun) {
  const RunOutcome expected = runCaptured(reference);
  ASSERT_EQ(expected.error, "");
  const std::string records = readGzip(reference.out);
  ASSERT_FALSE(records.empty());
  for (const int threads : {1, 2, 8}) {
    const std::string out = dir.file("out" + std::to_string(threads) + ".fq.gz");
    const ProcessResult r = runProcess(demux(out, {"--threads", std::to_string(threads)}), kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    EXPECT_EQ(r.err, expected.console) << threads << " threads";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readGzip(out), records) << threads << " threads";
    EXPECT_EQ(std::system(("gzip -t '" + out + "'").c_str()), 0) << threads << " threads";
    if (threads == 1) EXPECT_EQ(readFile(out), readFile(reference.out)) << "one gzwrite stream";
  }
  EXPECT_EQ(producedFiles(), (std::vector<std::string>{"out1.fq.gz", "out2.fq.gz", "out8.fq.gz"}));
}

TEST_F(ProgramTest, EveryThreadCountAndLevelGivesTheLibrarysRecordsToEveryReader) {
  // At every thread count and level the output holds the library run's
  // records, as gzip -t, zcat, bgzip -t (BGZF from 2 threads on, its
  // end-of-file block included), Python's gzip and R's gzfile read it.
  ASSERT_EQ(runCaptured(reference).error, "");
  writeFile(dir.file("records.fq"), readGzip(reference.out));
  std::vector<GzipAndPlain> files;
  for (const int threads : {1, 2, 4, 16}) {
    for (const int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, level " + std::to_string(level));
      const std::string out = dir.file("out-t" + std::to_string(threads) + "-l" + std::to_string(level) + ".gz");
      const ProcessResult r = runProcess(
          demux(out, {"--threads", std::to_string(threads), "--level", std::to_string(level)}), kWatchdogSeconds);
      ASSERT_EQ(r.exitStatus, 0) << describe(r);
      files.push_back({out, dir.file("records.fq"), threads > 1});
    }
  }
  EXPECT_EQ(gzipReadersThatDisagree(files), std::vector<std::string>{});
}

TEST_F(ProgramTest, LanesEqualTheConcatenatedRun) {
  // Three lanes cut from the fixture: gzip, plain, gzip (the middle lane of
  // one pair); each lane's read 2 is cut at its read 1's records, as lanes
  // are paired lane by lane.
  const std::string text1 = readGzip(reference.read1), text2 = readGzip(reference.read2);
  auto cutAtRecord = [](const std::string& text, int record) {
    size_t at = 0;
    for (int lines = 0; lines < 4 * record; ++lines) at = text.find('\n', at) + 1;
    return at;
  };
  const size_t a1 = cutAtRecord(text1, 1000), b1 = cutAtRecord(text1, 1001);
  const size_t a2 = cutAtRecord(text2, 1000), b2 = cutAtRecord(text2, 1001);
  writeGzip(dir.file("l1a.gz"), text1.substr(0, a1));
  writeFile(dir.file("l1b.fq"), text1.substr(a1, b1 - a1));
  writeGzip(dir.file("l1c.gz"), text1.substr(b1));
  writeGzip(dir.file("l2a.gz"), text2.substr(0, a2));
  writeFile(dir.file("l2b.fq"), text2.substr(a2, b2 - a2));
  writeGzip(dir.file("l2c.gz"), text2.substr(b2));
  const RunOutcome expected = runCaptured(reference);
  for (const int threads : {1, 4}) {
    const std::string out = dir.file("lanes.fq.gz");
    std::vector<std::string> argv = demux(out, {"--threads", std::to_string(threads)});
    argv[3] = dir.file("l1a.gz") + "," + dir.file("l1b.fq") + "," + dir.file("l1c.gz");
    argv[5] = dir.file("l2a.gz") + "," + dir.file("l2b.fq") + "," + dir.file("l2c.gz");
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    EXPECT_EQ(r.err, expected.console);
    EXPECT_EQ(readGzip(out), readGzip(reference.out)) << threads << " threads";
  }
}

// Barcodes mostly of other bases than A, C, G and T (lower case, N) are read
// as A and seldom hit: one warning after the first 1000 of them, naming the
// files; a read 1 with a few N gets none.
TEST_F(ProgramTest, BarcodesOfOtherBasesAreWarnedOfOnce) {
  struct Case {
    const char* name;
    std::function<std::string(int)> barcode;  // of pair k
    std::string warning;                      // empty: none
  };
  const std::string r1 = dir.file("bases_r1.fq"), r2 = dir.file("bases_r2.fq");
  const std::vector<Case> cases = {
      {"lower case", [](int) { return std::string("ggggac"); },
       "tessel: warning: read 1 ('" + r1 + "'): 1000 of the first 1000 barcodes (bases 0 to 3) hold other bases "
       "than A, C, G and T (1000 in lower case), which are read as A and seldom hit: check --barcode, or "
       "write the bases in upper case\n"},
      {"mostly N", [](int k) { return std::string(k % 4 == 0 ? "GGGGAC" : "NNNNAC"); },
       "tessel: warning: read 1 ('" + r1 + "'): 750 of the first 1000 barcodes (bases 0 to 3) hold other bases "
       "than A, C, G and T, which are read as A and seldom hit: check --barcode, or write the bases in upper "
       "case\n"},
      {"a few N", [](int k) { return std::string(k % 4 == 0 ? "NNNNAC" : "GGGGAC"); }, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> reads1, reads2;
    for (int k = 0; k < 5000; ++k) {
      reads1.push_back({"p" + std::to_string(k), c.barcode(k), "IIIIII"});
      reads2.push_back({"p" + std::to_string(k), "TTT", "FFF"});
    }
    writeFile(r1, fastq(reads1));
    writeFile(r2, fastq(reads2));
    for (const int threads : {1, 4}) {
      std::vector<std::string> argv = demux(dir.file("bases.fq.gz"), {"--threads", std::to_string(threads)});
      argv[3] = r1;
      argv[5] = r2;
      const ProcessResult r = runProcess(argv, kWatchdogSeconds);
      ASSERT_EQ(r.exitStatus, 0) << describe(r);
      std::string warnings;
      for (size_t at = r.err.find("tessel: warning: "); at != std::string::npos;
           at = r.err.find("tessel: warning: ", at + 1)) {
        warnings += r.err.substr(at, r.err.find('\n', at) + 1 - at);
      }
      EXPECT_EQ(warnings, c.warning) << c.name << ", " << threads << " threads";
    }
  }
}

TEST_F(ProgramTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;  // after "tessel"
    std::string firstLine;          // of standard error
  };
  const std::string out = dir.file("out.fq.gz");
  auto demuxWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = demux(out, extra);
    args.erase(args.begin());
    return args;
  };
  auto demuxWithout = [&](const std::string& option) {
    std::vector<std::string> args = demuxWith({});
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == option) args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    return args;
  };
  const std::vector<Case> cases = {
      {{}, "tessel: no command given"},
      {{"frobnicate"}, "tessel: unknown command 'frobnicate'"},
      {demuxWithout("--out"), "tessel demux: --out is required"},
      {demuxWithout("--barcode"), "tessel demux: --barcode is required"},
      {demuxWith({"--bogus"}), "tessel demux: The following argument was not expected: --bogus"},
      {demuxWith({"--barcode", "1"}), "tessel demux: --barcode: At Most 1 required but received 2"},
      {concat(demuxWithout("--tag"), {"--tag", "4"}),
       "tessel demux: --tag: expected START:LENGTH, two integers of 32 bits, got '4'"},
      {concat(demuxWithout("--tag"), {"--tag", "4:2147483648"}),
       "tessel demux: --tag: expected START:LENGTH, two integers of 32 bits, got '4:2147483648'"},
      {concat(demuxWithout("--tag"), {"--tag", "4:2x"}),
       "tessel demux: --tag: expected START:LENGTH, two integers of 32 bits, got '4:2x'"},
      {demuxWith({"--threads", "0"}), "tessel demux: --threads: Value 0 not in range 1 to 1024"},
      {demuxWith({"--level", "10"}), "tessel demux: --level: Value 10 not in range 0 to 9"},
      {demuxWith({"--coord-divisor", "0"}),
       "tessel demux: --coord-divisor: Value 0 not in range 1 to 2147483647"},
      {demuxWith({"--max-reads", "many"}),
       "tessel demux: --max-reads: expected a count of pairs from 0 to 9223372036854775807, got 'many'"},
      {demuxWith({"--progress", "--no-progress"}), "tessel demux: --progress excludes --no-progress"},
      {demuxWith({"--bin-size", "10"}), "tessel demux: --bin-size requires --chip-counts"},
      {demuxWith({"--read2", "x.fq"}),
       "tessel demux: --read1 lists 1 file but --read2 2 files; give one read-2 file per read-1 file"},
      // What cannot be meant: negative starts, a barcode length outside 1-16
      // (the code holds 16 bases), a --max-reads below 0 or beyond 64 bits,
      // an empty element in a lane list (not dropped).
      {concat(demuxWithout("--barcode"), {"--barcode", "-1:16"}),
       "tessel demux: --barcode: the start is 0-based and cannot be negative, got '-1:16'"},
      {concat(demuxWithout("--tag"), {"--tag=-1:2"}),
       "tessel demux: --tag: the start is 0-based and cannot be negative, got '-1:2'"},
      {concat(demuxWithout("--barcode"), {"--barcode", "0:0"}),
       "tessel demux: --barcode: the length must be from 1 to 16 (the bases a barcode code holds), got '0:0'"},
      {concat(demuxWithout("--barcode"), {"--barcode", "0:17"}),
       "tessel demux: --barcode: the length must be from 1 to 16 (the bases a barcode code holds), got '0:17'"},
      {concat(demuxWithout("--barcode"), {"--barcode", "0:-1"}),
       "tessel demux: --barcode: the length must be from 1 to 16 (the bases a barcode code holds), got '0:-1'"},
      {demuxWith({"--max-reads=-5"}),
       "tessel demux: --max-reads: expected a count of pairs from 0 to 9223372036854775807, got '-5'"},
      {demuxWith({"--max-reads", "18446744073709551616"}),
       "tessel demux: --max-reads: expected a count of pairs from 0 to 9223372036854775807, got "
       "'18446744073709551616'"},
      {demuxWith({"--max-reads", "9223372036854775808"}),
       "tessel demux: --max-reads: expected a count of pairs from 0 to 9223372036854775807, got "
       "'9223372036854775808'"},
      {concat(demuxWithout("--read1"), {"--read1", "a.fq,,b.fq"}),
       "tessel demux: --read1: empty file name in the list 'a.fq,,b.fq' (element 2)"},
      {concat(demuxWithout("--read2"), {"--read2", "a.fq,"}),
       "tessel demux: --read2: empty file name in the list 'a.fq,' (element 2)"},
      {concat(demuxWithout("--read1"), {"--read1", ",a.fq"}),
       "tessel demux: --read1: empty file name in the list ',a.fq' (element 1)"},
      // Standard input can be read once.
      {[&] {
         std::vector<std::string> args = demuxWithout("--read2");
         const auto at = std::find(args.begin(), args.end(), "--read1");
         at[1] = "-";
         return concat(args, {"--read2", "-"});
       }(),
       "tessel demux: standard input ('-') is given more than once, but it can be read once: give it for one "
       "read file"},
      // A {tile} that no --tiles replaces would be written as it stands.
      {concat(demuxWithout("--out"), {"--out", "x{tile}.bam"}),
       "tessel demux: --out: the path 'x{tile}.bam' holds {tile}, which only --tiles replaces; give --tiles N "
       "to split the records by tile, or a path without {tile}"},
      {demuxWith({"--barcodes", "b{tile}.tsv.gz"}),
       "tessel demux: --barcodes: the path 'b{tile}.tsv.gz' holds {tile}, which only --tiles replaces; give "
       "--tiles N to split the records by tile, or a path without {tile}"},
      // Empty file names, and names saying a format the program does not write.
      {concat(demuxWithout("--out"), {"--out", ""}), "tessel demux: --out: empty file name"},
      {demuxWith({"--stats", ""}), "tessel demux: --stats: empty file name"},
      {demuxWith({"--barcodes", ""}), "tessel demux: --barcodes: empty file name"},
      {demuxWith({"--chip-counts", ""}), "tessel demux: --chip-counts: empty file name"},
      {demuxWith({"--index", ""}), "tessel demux: --index: empty file name"},
      {concat(demuxWithout("--out"), {"--out", "x.cram"}),
       "tessel demux: --out: the name 'x.cram' says CRAM, which tessel does not write; name the file .fastq.gz, "
       ".fastq, .bam or .sam, or give --format to write one of those under this name"},
      {concat(demuxWithout("--out"), {"--out", "x.sam.gz"}),
       "tessel demux: --out: the name 'x.sam.gz' says gzip SAM, which tessel does not write; name the file "
       ".fastq.gz, .fastq, .bam or .sam, or give --format to write one of those under this name"},
      {concat(demuxWithout("--out"), {"--out", "x.BAM.GZ"}),
       "tessel demux: --out: the name 'x.BAM.GZ' says gzip-compressed BAM, which tessel does not write; name the "
       "file .fastq.gz, .fastq, .bam or .sam, or give --format to write one of those under this name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 2) << describe(r);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
    EXPECT_NE(r.err.find("\nUsage: tessel"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(producedFiles(), std::vector<std::string>{});
}

TEST_F(ProgramTest, HelpAndVersionOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string start;  // of standard output
  };
  const std::vector<Case> cases = {
      {{"--version"}, std::string("tessel ") + TESSEL_VERSION + "\n"},
      {{"--help"}, std::string("tessel ") + TESSEL_VERSION + ": "},
      {{"demux", "--help"}, "Tags the read 2"},
      {{"demux", "--version"}, std::string("tessel ") + TESSEL_VERSION + "\n"},
      {{"demux", "--read1", "x", "--help"}, "Tags the read 2"},
      {{"chip-counts", "--help"}, "Counts the records"},
      {{"chip-counts", "--version"}, std::string("tessel ") + TESSEL_VERSION + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 0) << describe(r);
    EXPECT_EQ(r.out.substr(0, c.start.size()), c.start);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.err, "");
  }
  // Both commands' help has the same layout: the synopsis as the usage line,
  // each option with its value's name (no CLI11 type names or defaults).
  for (const char* command : {"demux", "chip-counts"}) {
    const ProcessResult r = runProcess({kBinary, command, "--help"}, kWatchdogSeconds);
    EXPECT_NE(r.out.find(std::string("\nUsage: tessel ") + command + " --"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  --bin-size B  "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("UINT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("TEXT"), std::string::npos) << r.out;
  }
  // Standard output that cannot take the text is a failure.
  const ProcessResult full =
      runProcess({"/bin/sh", "-c", "exec '" + kBinary + "' demux --help > /dev/full"}, kWatchdogSeconds);
  EXPECT_EQ(full.exitStatus, 1) << describe(full);
  EXPECT_EQ(full.err, "tessel: cannot write standard output: No space left on device\n");
}

// The run's own errors: its message after "tessel: ", status 1, the earlier
// output untouched and no temporary file left, at one thread and several.
TEST_F(ProgramTest, RunErrorsCarryTheLibrarysMessage) {
  writeFile(dir.file("short2.fq"), fastq({{"q0", "AC", "II"}}));
  struct Case {
    std::string name;
    RunArgs args;
    std::vector<std::string> extra;
    // The program's message where it makes a check the library does not:
    // made from the library's.
    std::function<std::string(const std::string& libraryError)> programError;
  };
  std::vector<Case> cases;
  cases.push_back({"missing read 1", reference, {}});
  cases.back().args.read1 = dir.file("missing.fq");
  // Every read 1 is shorter than 40 bases: the first fails, named with its
  // file and record, then the library's message.
  cases.push_back({"tag beyond the read", reference, {}});
  cases.back().args.tagStart = 40;
  cases.back().programError = [this](const std::string& library) {
    const size_t at = library.rfind("(which is ") + 10;
    const std::string bases = library.substr(at, library.find(')', at) - at);
    return "read 1 file '" + reference.read1 + "', record 1: the tag segment 40:2 does not fit the read's " +
           bases + " bases (" + library + ")";
  };
  cases.push_back({"read 2 short", reference, {}});
  cases.back().args.read2 = dir.file("short2.fq");
  cases.push_back({"matrix missing", reference, {}});
  cases.back().args.matrix = dir.file("missing.h5");
  cases.push_back({"output onto read 2", reference, {}});
  cases.back().args.out = reference.read2;
  for (const Case& c : cases) {
    RunArgs expectedArgs = c.args;
    const bool ontoInput = c.args.out == reference.read2;
    if (!ontoInput) expectedArgs.out = dir.file("expected.fq.gz");
    const RunOutcome expected = runCaptured(expectedArgs);
    ASSERT_NE(expected.error, "") << c.name;
    for (const int threads : {1, 4}) {
      const std::string out = ontoInput ? c.args.out : dir.file("out.fq.gz");
      const std::string before = ontoInput ? readFile(out) : "earlier output";
      if (!ontoInput) writeFile(out, before);
      std::vector<std::string> argv = {kBinary,     "demux",
                                       "--read1",   c.args.read1,
                                       "--read2",   c.args.read2,
                                       "--matrix",  c.args.matrix,
                                       "--out",     out,
                                       "--barcode", "0:4",
                                       "--tag",     std::to_string(c.args.tagStart) + ":2",
                                       "--threads", std::to_string(threads)};
      const ProcessResult r = runProcess(argv, kWatchdogSeconds);
      EXPECT_EQ(r.exitStatus, 1) << c.name << ": " << describe(r);
      const std::string message = c.programError ? c.programError(expected.error) : expected.error;
      EXPECT_EQ(r.err, expected.console + "tessel: " + message + "\n") << c.name << ", " << threads;
      EXPECT_EQ(readFile(out), before) << c.name;
      for (const std::string& name : producedFiles()) EXPECT_NE(name[0], '.') << c.name << ": " << name;
    }
  }
}

// The widest line of `text`, and whether the group headings come in order.
size_t widestLine(const std::string& text) {
  size_t widest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    widest = std::max(widest, line.size());
  }
  return widest;
}

// Every command's help is wrapped: to 100 columns into a pipe, to the
// terminal's width on a terminal (script(1) gives the command one, of 64
// columns); its options come in groups, in the order a run is described.
TEST_F(ProgramTest, HelpIsWrappedAndGrouped) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"", {}},
      {"demux", {"\nInputs:\n", "\nSegments:\n", "\nOutputs:\n", "\nRun:\n"}},
      {"index", {"\nInputs:\n", "\nOutputs:\n", "\nRun:\n"}},
      {"cell-counts", {"\nInputs:\n", "\nSegments:\n", "\nOutputs:\n", "\nRun:\n"}},
      {"chip-counts", {"\nInputs:\n", "\nOutputs:\n", "\nRun:\n"}}};
  for (const auto& [command, groups] : commands) {
    std::vector<std::string> argv = {kBinary};
    if (!command.empty()) argv.push_back(command);
    argv.push_back("--help");
    const ProcessResult piped = runProcess(argv, kWatchdogSeconds);
    ASSERT_EQ(piped.exitStatus, 0) << describe(piped);
    EXPECT_LE(widestLine(piped.out), 100u) << piped.out;
    size_t at = 0;
    for (const std::string& group : groups) {
      const size_t found = piped.out.find(group, at);
      EXPECT_NE(found, std::string::npos) << command << ": " << group << " missing or out of order\n" << piped.out;
      if (found != std::string::npos) at = found;
    }
    const ProcessResult terminal = shell("script -qec " + shellQuote("stty cols 64 && exec " + shellQuote(kBinary) +
                                                                     " " + command + " --help") + " /dev/null");
    ASSERT_EQ(terminal.exitStatus, 0) << describe(terminal);
    EXPECT_LE(widestLine(terminal.out), 64u) << terminal.out;
    EXPECT_NE(terminal.out.find("--help"), std::string::npos) << terminal.out;
  }
}

// --version and --stats name the libraries the program runs with: htslib as
// samtools reports it (the same Debian library), zlib and HDF5 as they say
// to this process, libdeflate and ISA-L as compiled in.
TEST_F(ProgramTest, VersionsNameTheLibraries) {
  const std::string stats = dir.file("stats.json");
  const ProcessResult r = runProcess(demux(dir.file("out.fq.gz"), {"--stats", stats}), kWatchdogSeconds);
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  const nlohmann::ordered_json versions = nlohmann::ordered_json::parse(readFile(stats))["versions"];
  std::vector<std::string> keys;
  for (const auto& item : versions.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tessel", "htslib", "libdeflate", "isal", "zlib", "hdf5"}));
  EXPECT_EQ(versions["tessel"], TESSEL_VERSION);
  const ProcessResult samtools = shell("samtools --version");
  ASSERT_EQ(samtools.exitStatus, 0) << describe(samtools);
  EXPECT_NE(samtools.out.find("Using htslib " + versions["htslib"].get<std::string>() + "\n"), std::string::npos)
      << samtools.out;
  EXPECT_EQ(versions["zlib"], zlibVersion());
  unsigned major = 0, minor = 0, release = 0;
  H5get_libversion(&major, &minor, &release);
  EXPECT_EQ(versions["hdf5"], std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release));
  EXPECT_EQ(versions["libdeflate"], LIBDEFLATE_VERSION_STRING);
  EXPECT_EQ(versions["isal"], std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) + "." +
                                  std::to_string(ISAL_PATCH_VERSION));
  for (const char* command : {"", "demux", "index", "cell-counts", "chip-counts"}) {
    std::vector<std::string> argv = {kBinary};
    if (*command != '\0') argv.push_back(command);
    argv.push_back("--version");
    const ProcessResult v = runProcess(argv, kWatchdogSeconds);
    ASSERT_EQ(v.exitStatus, 0) << describe(v);
    auto named = [&](const char* name, const char* key) { return std::string(name) + " " + versions[key].get<std::string>(); };
    EXPECT_EQ(v.out, std::string("tessel ") + TESSEL_VERSION + "\nRunning with " + named("htslib", "htslib") + ", " +
                         named("zlib", "zlib") + ", " + named("HDF5", "hdf5") + "\nCompiled with " +
                         named("libdeflate", "libdeflate") + ", " + named("ISA-L", "isal") +
                         " (versions of their headers)\n")
        << command;
  }
}

TEST_F(ProgramTest, StatsFileHasTheRunsFigures) {
  for (const int threads : {1, 3}) {
    const std::string out = dir.file("out.fq.gz"), stats = dir.file("stats.json");
    const ProcessResult r =
        runProcess(demux(out, {"--threads", std::to_string(threads), "--stats", stats}), kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(readFile(stats));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"total_reads", "clean_hits", "single_error_hits", "misses",
                                              "ambiguous", "duplicate_code", "molecule_hits", "total_hits", "hit_rate", "index_seconds",
                                              "loop_seconds", "threads", "correction",
                                              "posterior_threshold", "cell_counts", "input_bytes",
                                              "output_bytes", "format", "barcodes", "skipped_bytes",
                                              "matrix_cells_changed", "matrix_warnings", "version",
                                              "versions"}));
    EXPECT_EQ(json["format"], "fastq.gz");
    EXPECT_EQ(json["matrix_warnings"], nlohmann::ordered_json::array());
    EXPECT_TRUE(json["barcodes"].is_null());
    // The report lines of the console say the same.
    auto reported = [&](const std::string& label) {
      const size_t at = r.err.find(label);
      return at == std::string::npos ? -1 : std::stoll(r.err.substr(at + label.size()));
    };
    EXPECT_EQ(json["total_reads"], reported("Total number of reads: "));
    EXPECT_EQ(json["total_reads"], 3000);
    EXPECT_EQ(json["clean_hits"], reported("Clean hits: "));
    EXPECT_EQ(json["single_error_hits"], reported("Single Error hits: "));
    EXPECT_EQ(json["misses"], reported("Misses: "));
    EXPECT_EQ(json["total_hits"], reported("Total hits: "));
    EXPECT_DOUBLE_EQ(json["hit_rate"].get<double>(), 1.0 - json["misses"].get<double>() / 3000.0);
    EXPECT_GE(json["index_seconds"].get<double>(), 0.0);
    EXPECT_GE(json["loop_seconds"].get<double>(), 0.0);
    EXPECT_EQ(json["threads"], threads);
    struct stat in1, in2, output;
    ASSERT_EQ(stat(reference.read1.c_str(), &in1), 0);
    ASSERT_EQ(stat(reference.read2.c_str(), &in2), 0);
    ASSERT_EQ(stat(out.c_str(), &output), 0);
    EXPECT_EQ(json["input_bytes"], in1.st_size + in2.st_size);
    EXPECT_EQ(json["output_bytes"], output.st_size);
    EXPECT_EQ(json["version"], TESSEL_VERSION);
  }
  // No pairs: no hit rate (null), not a division by zero.
  const std::string stats = dir.file("none.json");
  const ProcessResult r =
      runProcess(demux(dir.file("none.fq.gz"), {"--max-reads", "0", "--stats", stats}), kWatchdogSeconds);
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_TRUE(nlohmann::json::parse(readFile(stats))["hit_rate"].is_null());
  // A stats path that cannot be written fails before the run writes anything.
  const ProcessResult bad = runProcess(
      demux(dir.file("never.fq.gz"), {"--stats", dir.file("no/such/stats.json")}), kWatchdogSeconds);
  EXPECT_EQ(bad.exitStatus, 1) << describe(bad);
  EXPECT_EQ(bad.err, "tessel: cannot open stats file '" + dir.file("no/such/stats.json") +
                         "': No such file or directory\n");
  EXPECT_NE(access(dir.file("never.fq.gz").c_str(), F_OK), 0);
}

// --chip-counts of a run counts what the run wrote: the same file as
// `tessel chip-counts` makes from the run's output, at every thread count.
TEST_F(ProgramTest, ChipCountsOfTheRunEqualThoseOfItsOutput) {
  for (const int threads : {1, 4}) {
    const std::string out = dir.file("out.fq.gz"), counts = dir.file("counts.tsv.gz");
    const std::string again = dir.file("again.tsv.gz");
    const ProcessResult run = runProcess(
        demux(out, {"--threads", std::to_string(threads), "--chip-counts", counts, "--bin-size", "2"}),
        kWatchdogSeconds);
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    const ProcessResult recount =
        runProcess({kBinary, "chip-counts", "--in", out, "--matrix", reference.matrix, "--out", again,
                    "--bin-size", "2"},
                   kWatchdogSeconds);
    ASSERT_EQ(recount.exitStatus, 0) << describe(recount);
    // The run's own records agree with its matrix: no warning.
    EXPECT_EQ(recount.err, "") << threads << " threads";
    EXPECT_EQ(readGzip(counts), readGzip(again)) << threads << " threads";
    EXPECT_NE(readGzip(counts).find("#bin_size\t2\n#x_extent\t2\n#y_extent\t3\n"), std::string::npos);
  }
}

// An output written with --coord-divisor carries divided coordinates, which
// `tessel chip-counts --matrix` would take for the matrix's cells: it counts
// them as asked and warns; without --matrix it counts them silently.
TEST_F(ProgramTest, ChipCountsWarnOfDividedCoordinatesAgainstTheMatrix) {
  const std::string out = dir.file("out.fq.gz"), counts = dir.file("counts.tsv.gz");
  ASSERT_EQ(runProcess(demux(out, {"--coord-divisor", "2"}), kWatchdogSeconds).exitStatus, 0);
  const ProcessResult within = runProcess(
      {kBinary, "chip-counts", "--in", out, "--matrix", reference.matrix, "--out", counts}, kWatchdogSeconds);
  EXPECT_EQ(within.exitStatus, 0) << describe(within);
  EXPECT_EQ(within.err.rfind("tessel: warning: ", 0), 0u) << describe(within);
  EXPECT_NE(within.err.find("written with --coord-divisor"), std::string::npos) << describe(within);
  EXPECT_NE(readGzip(counts).find("#x_extent\t2\n#y_extent\t3\n"), std::string::npos);
  const ProcessResult seen = runProcess({kBinary, "chip-counts", "--in", out, "--out", counts}, kWatchdogSeconds);
  EXPECT_EQ(seen.exitStatus, 0) << describe(seen);
  EXPECT_EQ(seen.err, "");
}

// Standard error closed, or a pipe whose reader went away (EPIPE), never
// costs the output or the exit status; the console text cannot end up in
// the output either.
TEST_F(ProgramTest, ClosedStandardErrorLosesNothing) {
  runCaptured(reference);
  const std::string records = readGzip(reference.out);
  struct Case {
    std::string name;
    std::string redirection;
  };
  const std::vector<Case> cases = {
      {"closed", "2>&-"},
      {"pipe without reader", "--progress 2>&1 >/dev/null | true"},
  };
  for (const int threads : {1, 4}) {
    for (const Case& c : cases) {
      const std::string out = dir.file("out.fq.gz");
      std::string command = "'" + kBinary + "'";
      for (const std::string& arg : demux(out, {"--threads", std::to_string(threads)})) {
        if (arg != kBinary) command += " '" + arg + "'";
      }
      // The status of the program, not of the pipe's last command.
      const ProcessResult r = runProcess(
          {"/bin/bash", "-c", "set -o pipefail; " + command + " " + c.redirection + "; echo status=$?"},
          kWatchdogSeconds);
      EXPECT_EQ(r.out, "status=0\n") << c.name << ": " << describe(r);
      EXPECT_EQ(readGzip(out), records) << c.name << ", " << threads << " threads";
      unlink(out.c_str());
    }
  }
}

// An output to standard output when it was closed (>&-) would go nowhere:
// the run fails before any work, whatever the format or the thread count.
TEST_F(ProgramTest, ClosedStandardOutputFailsAStreamedRun) {
  struct Case {
    std::string out;
    std::vector<std::string> extra;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"-", {"--format", "bam"}, "output file"},
      {"-", {"--format", "fastq.gz"}, "output file"},
      {dir.file("out.fq.gz"), {"--stats", "-"}, "stats file"},
  };
  for (const int threads : {1, 4}) {
    for (const Case& c : cases) {
      std::vector<std::string> extra = c.extra;
      extra.insert(extra.end(), {"--threads", std::to_string(threads)});
      std::string command = "'" + kBinary + "'";
      for (const std::string& arg : demux(c.out, extra)) {
        if (arg != kBinary) command += " '" + arg + "'";
      }
      const ProcessResult r = runProcess({"/bin/bash", "-c", command + " >&-"}, kWatchdogSeconds);
      EXPECT_EQ(r.exitStatus, 1) << describe(r);
      EXPECT_EQ(r.err, "tessel: cannot write " + c.what +
                           " to standard output: standard output is closed (give a file, or leave standard "
                           "output open)\n")
          << c.what << ", " << threads << " threads";
      EXPECT_NE(access(dir.file("out.fq.gz").c_str(), F_OK), 0);
    }
  }
}

// --- Signals ------------------------------------------------------------------

// Runs whose standard error goes to a file, so that the test sees which
// phase the run is in while it runs.
class ProgramSignalTest : public ProgramTest {
 protected:
  // The text of `path` once it contains `marker`; "" after 30 s without.
  static std::string waitForText(const std::string& path, const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = readFileIfAny(path);
      if (text.find(marker) != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
  }

  // Waits until `pid` waits in open() for the other end of a FIFO (the
  // kernel's wait_for_partner; "0" while it runs), 5 s at most: a kernel
  // that does not say gets the 5 s, by which the run waits there too.
  static void waitUntilOpeningTheFifo(pid_t pid) {
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && readFileIfAny(wchan) != "wait_for_partner") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static std::string readFileIfAny(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A shell command running tessel with `args` (after the binary), standard
  // error to `errPath`.
  std::string command(const std::vector<std::string>& args, const std::string& errPath) {
    std::string text = "exec '" + kBinary + "'";
    for (const std::string& arg : args) text += " '" + arg + "'";
    return text + " 2>'" + errPath + "'";
  }
};

// A large matrix (16 M cells), so that the index phase lasts long enough to
// be interrupted: every cell its own code.
void writeLargeMatrix(const std::string& path) {
  const uint32_t side = 4000;
  std::vector<uint32_t> cells(static_cast<size_t>(side) * side);
  for (size_t k = 0; k < cells.size(); ++k) cells[k] = static_cast<uint32_t>(k + 1) * 2654435761u | 1u;
  writeMatrix(path, {side, side, 1}, cells);
}

TEST_F(ProgramSignalTest, EveryPhaseStopsCleanlyWithTheSignalsStatus) {
  // Read 1 comes through a FIFO the test holds open: the run waits in
  // open() until the test opens it, and in the pair loop for more records.
  const std::string fifo = dir.file("r1.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string read1Text = readGzip(reference.read1);
  const std::string large = dir.file("large.h5");
  writeLargeMatrix(large);
  struct Case {
    std::string phase;
    std::string marker;  // "" for the opening phase: nothing printed yet
    bool largeMatrix;
  };
  const std::vector<Case> phases = {
      {"opening the inputs", "", false},
      {"index phase", "x:4000 y:4000 z:1\n", true},
      {"pair loop", "beginning deconvolution...\n", false},
  };
  for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (const Case& c : phases) {
      for (const int threads : {1, 4}) {
        const std::string label = c.phase + ", signal " + std::to_string(signo) + ", " +
                                  std::to_string(threads) + " threads";
        const std::string out = dir.file("out.fq.gz"), err = dir.file("err.txt");
        writeFile(out, "earlier output");
        unlink(err.c_str());
        std::vector<std::string> args = demux(out, {"--threads", std::to_string(threads)});
        args.erase(args.begin());
        args[2] = fifo;
        if (c.largeMatrix) args[6] = large;
        int writer = -1;
        const ProcessResult r = runProcess({"/bin/sh", "-c", command(args, err)}, kWatchdogSeconds, [&](pid_t pid) {
          if (c.largeMatrix) {
            // Read 1 open, nothing in it yet: the run goes on into the index.
            writer = open(fifo.c_str(), O_WRONLY);
            ASSERT_NE(waitForText(err, c.marker), "") << label;
          } else if (!c.marker.empty()) {
            // All but the last record's final bytes: the loop waits for them.
            writer = open(fifo.c_str(), O_WRONLY);
            const std::string part = read1Text.substr(0, read1Text.size() - 3);
            ASSERT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            ASSERT_NE(waitForText(err, c.marker), "") << label;
          } else {
            // The run waits in open() for a writer of the FIFO.
            waitUntilOpeningTheFifo(pid);
          }
          kill(pid, signo);
        });
        if (writer >= 0) close(writer);
        EXPECT_FALSE(r.timedOut) << label;
        EXPECT_EQ(r.exitStatus, 128 + signo) << label << ": " << describe(r);
        const std::string console = readFileIfAny(err);
        const std::string name = signo == SIGINT    ? "SIGINT"
                                 : signo == SIGTERM ? "SIGTERM"
                                 : signo == SIGHUP  ? "SIGHUP"
                                                    : "SIGQUIT";
        const std::string last = "tessel: interrupted by " + name + "\n";
        ASSERT_GE(console.size(), last.size()) << label;
        EXPECT_EQ(console.substr(console.size() - last.size()), last) << label;
        EXPECT_EQ(console.find("Demultiplexing completed."), std::string::npos) << label;
        if (c.largeMatrix) EXPECT_EQ(console.find("beginning deconvolution..."), std::string::npos) << label;
        EXPECT_EQ(readFile(out), "earlier output") << label;
        EXPECT_EQ(producedFiles(), (std::vector<std::string>{"err.txt", "large.h5", "out.fq.gz", "r1.fifo"}))
            << label;
      }
    }
  }
}

// SIGKILL cannot be handled: it leaves at most the hidden temporary file,
// never a file at the output path.
TEST_F(ProgramSignalTest, KillLeavesNoFileAtTheOutputPath) {
  const std::string fifo = dir.file("r1.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string read1Text = readGzip(reference.read1);
  for (const int threads : {1, 4}) {
    const std::string out = dir.file("out.fq.gz"), err = dir.file("err.txt");
    std::vector<std::string> args = demux(out, {"--threads", std::to_string(threads)});
    args.erase(args.begin());
    args[2] = fifo;
    int writer = -1;
    const ProcessResult r = runProcess({"/bin/sh", "-c", command(args, err)}, kWatchdogSeconds, [&](pid_t pid) {
      writer = open(fifo.c_str(), O_WRONLY);
      const std::string part = read1Text.substr(0, read1Text.size() / 2);
      ASSERT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
      ASSERT_NE(waitForText(err, "beginning deconvolution...\n"), "");
      kill(pid, SIGKILL);
    });
    if (writer >= 0) close(writer);
    EXPECT_EQ(r.signal, SIGKILL) << describe(r);
    EXPECT_NE(access(out.c_str(), F_OK), 0) << threads << " threads";
    for (const std::string& name : producedFiles()) {
      EXPECT_TRUE(name == "err.txt" || name == "r1.fifo" || name.rfind(".out.fq.gz.tmp", 0) == 0) << name;
      if (name.rfind(".out.fq.gz.tmp", 0) == 0) unlink(dir.file(name).c_str());
    }
  }
}

}  // namespace

namespace {

// A valid name of 253 bytes is written: the temporary file beside it gets a
// name cut to fit the directory's longest name.
TEST_F(ProgramTest, LongestOutputNamesAreWritten) {
  const std::string out = dir.file(std::string(245, 'o') + ".fq.gz");
  const std::string stats = dir.file(std::string(250, 's') + ".json");
  const ProcessResult r = runProcess(demux(out, {"--threads", "2", "--stats", stats}), kWatchdogSeconds);
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_EQ(readGzip(out).empty(), false);
  EXPECT_EQ(producedFiles(), (std::vector<std::string>{std::string(245, 'o') + ".fq.gz", std::string(250, 's') + ".json"}));
}

}  // namespace
