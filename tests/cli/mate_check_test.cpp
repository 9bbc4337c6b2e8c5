// The program's check that read 1 and read 2 are mates, at one thread, four
// and all: damaged pairings (a record lost in either read, a NUL stretch a
// crash left, reordered records) fail at the first pair whose names differ,
// and a read 1 that ends before its read 2 (cut at a gzip member's end, or
// empty) fails at its end, in every lane and with --no-check-names too,
// with both files and records named, exit status 1 and no file left; inputs
// whose mates match (names differing in their comments or in /1 and /2, a
// stray text line, NULs after the last record) give the library's output,
// with a warning for the bytes skipped. --no-check-names gives the library's
// output for the damaged pairing, as before the check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fault_inputs_support.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 60;

struct Pairing {
  const char* name;
  std::function<void(Inputs&)> damage;
  // Empty when the mates match: the run succeeds with the library's output.
  std::function<std::string(const std::string& read1, const std::string& read2)> error;
  // The warning lines of skipped bytes a succeeding run prints.
  std::function<std::string(const std::string& read1, const std::string& read2)> warnings;
};

std::string notMates(const std::string& read1, int64_t record, const std::string& name1,
                     const std::string& read2, const std::string& name2) {
  return "read 1 file '" + read1 + "' record " + std::to_string(record) + " is '" + name1 +
         "' but read 2 file '" + read2 + "' record " + std::to_string(record) + " is '" + name2 +
         "': the files are not mates (records lost, added or out of order)";
}

// Read 1 ending before its read 2: `last` is read 1's last record (0 for none).
std::string read1EndsEarly(const std::string& read1, int64_t last, const std::string& read2) {
  return "read 2 file '" + read2 + "', record " + std::to_string(last + 1) +
         ": read 2 has more records than read 1 file '" + read1 + "', which ends " +
         (last == 0 ? std::string("with no record") : "after record " + std::to_string(last)) +
         " (read 1 cut short, or the files are not mates)";
}

// The bytes of records `first` to `last` (1-based) as NUL bytes, as a crash
// leaves a file whose blocks were never written.
void zeroRecords(std::vector<std::string>& records, int first, int last) {
  for (int k = first; k <= last; ++k) records[k - 1] = std::string(records[k - 1].size(), '\0');
}

const std::vector<Pairing>& pairings() {
  static const std::vector<Pairing> cases = {
      {"a record lost in read 1", [](Inputs& in) { in.read1.erase(in.read1.begin() + 4); },
       [](const std::string& r1, const std::string& r2) { return notMates(r1, 5, "pair6", r2, "pair5"); },
       nullptr},
      {"a record lost in read 2, in the second batch",
       [](Inputs& in) { in.read2.erase(in.read2.begin() + 6000); },
       [](const std::string& r1, const std::string& r2) { return notMates(r1, 6001, "pair6001", r2, "pair6002"); },
       nullptr},
      {"records 51-60 of read 1 NUL bytes", [](Inputs& in) { zeroRecords(in.read1, 51, 60); },
       [](const std::string& r1, const std::string& r2) { return notMates(r1, 51, "pair61", r2, "pair51"); },
       nullptr},
      {"two records of read 2 swapped across batches",
       [](Inputs& in) { std::swap(in.read2[4095], in.read2[4096]); },
       [](const std::string& r1, const std::string& r2) { return notMates(r1, 4096, "pair4096", r2, "pair4097"); },
       nullptr},
      {"read 1 ending after 3000 of its read 2's records", [](Inputs& in) { in.read1.resize(3000); },
       [](const std::string& r1, const std::string& r2) { return read1EndsEarly(r1, 3000, r2); }, nullptr},
      {"read 1 ending a record before its read 2, at the edge of a batch", [](Inputs& in) { in.read1.resize(4096); },
       [](const std::string& r1, const std::string& r2) { return read1EndsEarly(r1, 4096, r2); }, nullptr},
      {"an empty read 1", [](Inputs& in) { in.read1.clear(); },
       [](const std::string& r1, const std::string& r2) { return read1EndsEarly(r1, 0, r2); }, nullptr},
      {"names differing in their comments", [](Inputs&) {}, nullptr, nullptr},
      {"names ending in /1 and /2",
       [](Inputs& in) {
         for (int k = 0; k < kPairs; ++k) {
           const std::string number = std::to_string(k + 1);
           for (auto* reads : {&in.read1, &in.read2}) {
             std::string& r = (*reads)[k];
             r = "@pair" + number + (reads == &in.read1 ? "/1" : "/2") + r.substr(r.find(' '));
           }
         }
       },
       nullptr, nullptr},
      {"a text line between records of read 1",
       [](Inputs& in) { in.read1[2] += "not a record\n"; }, nullptr,
       [](const std::string& r1, const std::string&) {
         return "tessel: warning: read 1 file '" + r1 +
                "': 12 bytes outside records skipped (the first before record 4)\n";
       }},
      {"NUL bytes after the last record of read 2",
       [](Inputs& in) { in.read2.back() += std::string(300, '\0'); }, nullptr,
       [](const std::string&, const std::string& r2) {
         return "tessel: warning: read 2 file '" + r2 + "': 300 bytes outside records skipped (after its last record)\n";
       }},
  };
  return cases;
}

class MateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    writeMatrix(dir.file("m.h5"), {kSide, kSide, 1}, baseInputs().cells);
  }

  std::vector<std::string> demux(const std::string& out, int threads, std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {tesselBinary(), "demux",   "--read1",   dir.file("r1.fq.gz"),
                                     "--read2",      dir.file("r2.fq.gz"),   "--matrix",
                                     dir.file("m.h5"), "--out",  out,         "--barcode",
                                     "0:12",         "--tag",   "12:8",      "--threads",
                                     std::to_string(threads), "--no-progress"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // The library's run of the same files: its console and records.
  RunOutcome reference(std::string* records, std::string* bytes = nullptr) const {
    RunArgs args;
    args.read1 = dir.file("r1.fq.gz");
    args.read2 = dir.file("r2.fq.gz");
    args.matrix = dir.file("m.h5");
    args.out = dir.file("reference.fq.gz");
    args.maxReads = INT32_MAX;
    args.bcLength = 12;
    args.tagStart = 12;
    args.tagLength = 8;
    const RunOutcome outcome = runCaptured(args);
    *records = outcome.error.empty() ? readGzip(args.out) : "";
    if (bytes != nullptr) *bytes = outcome.error.empty() ? readFile(args.out) : "";
    std::remove(args.out.c_str());
    return outcome;
  }

  TempDir dir;
};

TEST_F(MateCheckTest, DamagedPairingsFailAndMatchingMatesPass) {
  const std::string r1 = dir.file("r1.fq.gz"), r2 = dir.file("r2.fq.gz"), out = dir.file("out.fq.gz");
  for (const Pairing& c : pairings()) {
    Inputs in = baseInputs();
    c.damage(in);
    writeGzip(r1, join(in.read1));
    writeGzip(r2, join(in.read2));
    std::string records;
    const RunOutcome library = reference(&records);
    // The library pairs by position only: it runs all but a read 2 made
    // short, which it finds at its end.
    if (!c.error) ASSERT_EQ(library.error, "") << c.name;
    for (const int threads : {1, 4, usableCores()}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      writeFile(out, "earlier output");
      const ProcessResult got = runProcess(demux(out, threads), kWatchdogSeconds);
      ASSERT_FALSE(got.timedOut) << describe(got);
      if (c.error) {
        EXPECT_EQ(got.exitStatus, 1) << describe(got);
        const std::string head = "x:32 y:32 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n";
        EXPECT_EQ(got.err, head + "tessel: " + c.error(r1, r2) + "\n");
        EXPECT_EQ(readFile(out), "earlier output");
      } else {
        EXPECT_EQ(got.exitStatus, 0) << describe(got);
        EXPECT_EQ(got.err, library.console + (c.warnings ? c.warnings(r1, r2) : ""));
        EXPECT_EQ(readGzip(out), records);
      }
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.h5", "out.fq.gz", "r1.fq.gz", "r2.fq.gz"}));
    }
  }
}

// Without the check, a damaged pairing whose reads end together runs as the
// library runs it (one ending early fails: see EachLanesReadsEndTogether).
TEST_F(MateCheckTest, NoCheckNamesGivesTheLibrarysOutput) {
  const std::string out = dir.file("out.fq.gz");
  Inputs in = baseInputs();
  in.read1.erase(in.read1.begin() + 4);
  in.read2.erase(in.read2.begin() + 9000);
  writeGzip(dir.file("r1.fq.gz"), join(in.read1));
  writeGzip(dir.file("r2.fq.gz"), join(in.read2));
  std::string records, bytes;
  const RunOutcome library = reference(&records, &bytes);
  ASSERT_EQ(library.error, "");
  for (const int threads : {1, 4}) {
    const ProcessResult got = runProcess(demux(out, threads, {"--no-check-names"}), kWatchdogSeconds);
    EXPECT_EQ(got.exitStatus, 0) << describe(got);
    EXPECT_EQ(got.err, library.console);
    EXPECT_EQ(readGzip(out), records);
    if (threads == 1) EXPECT_EQ(readFile(out), bytes) << "one gzwrite stream";
  }
}

// Lanes are paired lane by lane: a lane whose read 1 or read 2 lacks a
// record fails the run, checked names or not, and no pair is made across
// lanes. --max-reads ends the reading, not a lane.
TEST_F(MateCheckTest, EachLanesReadsEndTogether) {
  const Inputs& in = baseInputs();
  const std::vector<std::string> laneA1(in.read1.begin(), in.read1.begin() + 5000);
  const std::vector<std::string> laneA2(in.read2.begin(), in.read2.begin() + 5000);
  const std::vector<std::string> laneB1(in.read1.begin() + 5000, in.read1.end());
  const std::vector<std::string> laneB2(in.read2.begin() + 5000, in.read2.end());
  const std::string a1 = dir.file("a1.fq.gz"), a2 = dir.file("a2.fq.gz"), b1 = dir.file("b1.fq.gz"),
                    b2 = dir.file("b2.fq.gz"), out = dir.file("out.fq.gz");
  writeGzip(b1, join(laneB1));
  writeGzip(b2, join(laneB2));
  auto run = [&](int threads, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {tesselBinary(), "demux", "--read1", a1 + "," + b1, "--read2", a2 + "," + b2,
                                     "--matrix", dir.file("m.h5"), "--out", out, "--barcode", "0:12", "--tag",
                                     "12:8", "--threads", std::to_string(threads), "--no-progress"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, kWatchdogSeconds);
  };
  const std::string head = "x:32 y:32 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n";
  struct Case {
    const char* name;
    size_t read1Records, read2Records;  // of lane A
    std::string error;
  };
  const std::vector<Case> cases = {
      {"lane A's read 1 a record short", 4999, 5000, read1EndsEarly(a1, 4999, a2)},
      {"lane A's read 2 a record short", 5000, 4999,
       "read 2 file '" + a2 + "', record 5000: read 2 has fewer records than read 1"},
  };
  for (const Case& c : cases) {
    writeGzip(a1, join({laneA1.begin(), laneA1.begin() + static_cast<long>(c.read1Records)}));
    writeGzip(a2, join({laneA2.begin(), laneA2.begin() + static_cast<long>(c.read2Records)}));
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--no-check-names"}}) {
      for (const int threads : {1, 4, usableCores()}) {
        SCOPED_TRACE(std::string(c.name) + (extra.empty() ? "" : ", unchecked names") + ", " +
                     std::to_string(threads) + " threads");
        const ProcessResult got = run(threads, extra);
        EXPECT_EQ(got.exitStatus, 1) << describe(got);
        EXPECT_EQ(got.err, head + "tessel: " + c.error + "\n");
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
      }
    }
  }
  // Read 1 a record short, the run stopped before its end: no lane ended.
  writeGzip(a1, join({laneA1.begin(), laneA1.end() - 1}));
  writeGzip(a2, join(laneA2));
  const ProcessResult stopped = run(4, {"--max-reads", "3000"});
  EXPECT_EQ(stopped.exitStatus, 0) << describe(stopped);
}

// The skipped bytes in the --stats file: per input file, how many and where.
TEST_F(MateCheckTest, SkippedBytesInTheStats) {
  Inputs in = baseInputs();
  in.read1[2] += "not a record\n";
  in.read2.back() += std::string(300, '\0');
  writeGzip(dir.file("r1.fq.gz"), join(in.read1));
  writeGzip(dir.file("r2.fq.gz"), join(in.read2));
  const ProcessResult got =
      runProcess(demux(dir.file("out.fq.gz"), 2, {"--stats", dir.file("s.json")}), kWatchdogSeconds);
  ASSERT_EQ(got.exitStatus, 0) << describe(got);
  const nlohmann::json stats = nlohmann::json::parse(readFile(dir.file("s.json")));
  const nlohmann::json expected = nlohmann::json::parse(
      R"([{"read": 1, "file": ")" + dir.file("r1.fq.gz") +
      R"(", "bytes": 12, "first_before_record": 4, "after_last_record": false},
          {"read": 2, "file": ")" + dir.file("r2.fq.gz") +
      R"(", "bytes": 300, "first_before_record": 10001, "after_last_record": true}])");
  EXPECT_EQ(stats["skipped_bytes"], expected);
}

}  // namespace
