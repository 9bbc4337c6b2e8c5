// The correction rules through the program at 1 and 4 threads: every
// constructed neighbourhood (correction_cases.h) run in every mode, the
// records written for the cells the rule chose and the figures of --stats;
// the default rule's file is the library run's.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "correction_cases.h"
#include "demux/barcode_codec.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

// Time limit, in seconds, for each run of the program.
constexpr double kWatchdogSeconds = 60;

// Puts all the cases into one matrix and one pair of read files, so a single run of the program
// covers the whole table. cellX maps a cell's bases to its x, from which the tests build the
// expected headers.
class CorrectionProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp, and the test body is then not run.
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    // Cell k of the matrix (k, 0) holds the k-th cell of the table; each
    // case's read is pair k of the reads, named after its case.
    std::vector<uint32_t> codes;
    for (const CorrectionCase& c : correctionCases()) {
      for (const char* cell : c.cells) {
        // Taken before the push, so it is the index the code is about to get. A cell text that
        // occurs again would keep its later index.
        cellX[cell] = static_cast<int>(codes.size());
        codes.push_back(barcodeCode(cell, 7));
      }
    }
    // One row of cells: x runs over the codes and y is 0 throughout.
    writeMatrix(dir.file("m.h5"), {codes.size(), 1, 1}, codes);
    std::vector<std::vector<std::string>> read1, read2;
    for (size_t i = 0; i < correctionCases().size(); ++i) {
      // The case's read serves as the barcode (0:7) and the added ACG as the tag (7:3), matching
      // the options in `demux`.
      const std::string seq = std::string(correctionCases()[i].read) + "ACG";
      read1.push_back({"case" + std::to_string(i), seq, std::string(seq.size(), 'I')});
      read2.push_back({"case" + std::to_string(i), "GATTACA", "FFFFFFF"});
    }
    writeGzip(dir.file("r1.fq.gz"), fastq(read1));
    writeGzip(dir.file("r2.fq.gz"), fastq(read2));
  }

  // The arguments shared by the runs, with the test's own options appended.
  std::vector<std::string> demux(const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {tesselBinary(), "demux", "--read1", dir.file("r1.fq.gz"),
                                     "--read2", dir.file("r2.fq.gz"), "--matrix", dir.file("m.h5"),
                                     "--out", out, "--barcode", "0:7", "--tag", "7:3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  TempDir dir;
  std::map<std::string, int> cellX;
};

// Works out from the table what the program should write and count, then compares both at 1 and 4
// threads.
TEST_F(CorrectionProgramTest, EveryModeOnEveryNeighbourhood) {
  for (int m = 0; m < 4; ++m) {
    const char* mode = correctionName(kModes[m]);
    // The records and figures the rule must give.
    std::string records;
    int64_t clean = 0, corrected = 0, misses = 0, ambiguous = 0, duplicates = 0;
    for (size_t i = 0; i < correctionCases().size(); ++i) {
      const CorrectionCase& c = correctionCases()[i];
      // byMode is indexed like kModes, so both must keep the same order.
      const Expected& want = c.byMode[m];
      // Added before the miss check, because a case without a hit can still count as ambiguous or
      // as a duplicate code.
      ambiguous += want.ambiguous;
      duplicates += want.duplicateCode;
      if (want.outcome == SearchOutcome::Miss) {
        ++misses;
        continue;
      }
      // The conditional picks the counter itself, so the increment reaches one of the two
      // variables.
      ++(want.outcome == SearchOutcome::CleanHit ? clean : corrected);
      // The header keeps the barcode as read, even after a correction; only the x shows which cell
      // was chosen. Records follow the order of the cases.
      records += std::string("@") + c.read + "_ACG#case" + std::to_string(i) + ":x" +
                 std::to_string(cellX.at(want.cell)) + ":y0\nGATTACA\n+\nFFFFFFF\n";
    }
    for (const int threads : {1, 4}) {
      const std::string label = std::string(mode) + " at " + std::to_string(threads) + " threads";
      const std::string out = dir.file("out.fq.gz"), stats = dir.file("stats.json");
      const ProcessResult r = runProcess(
          demux(out, {"--correction", mode, "--threads", std::to_string(threads), "--stats", stats}),
          kWatchdogSeconds);
      ASSERT_EQ(r.exitStatus, 0) << label << describe(r);
      // Compared as one string, so with 4 threads the records must still come out in input order.
      EXPECT_EQ(readGzip(out), records) << label;
      const nlohmann::json json = nlohmann::json::parse(readFile(stats));
      EXPECT_EQ(json["correction"], mode) << label;
      EXPECT_EQ(json["clean_hits"], clean) << label;
      EXPECT_EQ(json["single_error_hits"], corrected) << label;
      EXPECT_EQ(json["misses"], misses) << label;
      EXPECT_EQ(json["ambiguous"], ambiguous) << label;
      EXPECT_EQ(json["duplicate_code"], duplicates) << label;
      // The report lines give the first three.
      EXPECT_NE(r.err.find("Single Error hits: " + std::to_string(corrected) + "\n"), std::string::npos)
          << label;
    }
  }
}

// No correction is set on either side, so a default changed in just one of them would show as a
// different file.
TEST_F(CorrectionProgramTest, TheDefaultIsTheLibrarysRule) {
  RunArgs args;
  args.read1 = dir.file("r1.fq.gz");
  args.read2 = dir.file("r2.fq.gz");
  args.matrix = dir.file("m.h5");
  args.out = dir.file("reference.fq.gz");
  args.bcLength = 7;
  args.tagStart = 7;
  args.tagLength = 3;
  ASSERT_EQ(runCaptured(args).error, "");
  for (const int threads : {1, 4}) {
    const std::string out = dir.file("out.fq.gz");
    const ProcessResult r = runProcess(demux(out, {"--threads", std::to_string(threads)}), kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    EXPECT_EQ(readGzip(out), readGzip(args.out)) << threads << " threads";
    // The compressed bytes are compared for one thread alone; with 4 threads the test asks for the
    // same decompressed content.
    if (threads == 1) EXPECT_EQ(readFile(out), readFile(args.out));
  }
  // An unknown rule name is a usage error: status 2 and a message naming the option.
  const ProcessResult r = runProcess(demux(dir.file("x.fq.gz"), {"--correction", "nearest"}), kWatchdogSeconds);
  EXPECT_EQ(r.exitStatus, 2) << describe(r);
  EXPECT_NE(r.err.find("--correction"), std::string::npos) << r.err;
}

}  // namespace
