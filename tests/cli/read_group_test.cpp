// The read group of the BAM and SAM outputs: the ID and sample taken from the
// read-1 files' names, the fields given on the command line in the @RG line
// that samtools reads back and the RG:Z of every record, and the command
// lines that cannot give one refused as usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alignment_support.h"
#include "formats/read_group.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

// Bounds one run of the program, not a whole test: HeaderAndRecordsCarryIt starts eight runs, four
// cases in two formats, and each gets the full limit.
constexpr double kWatchdogSeconds = 60;

// Calls the two naming functions directly, without starting the program. The ID keeps the lane and
// sample number where the sample drops them: brain_S12_R1_001.fq.gz loses its ending and _R1_001
// to give the ID brain_S12, then _S12 to give the sample brain.
TEST(ReadGroupNames, ComeFromTheFirstRead1File) {
  struct Case {
    std::vector<std::string> read1;
    std::string id, sample;
  };
  // With files of two lanes the ID falls back to the sample, mouse, since no single lane describes
  // the run. Endings match in either case, and dots in a directory name do not count as an ending.
  // The read number is cut before bad bytes are replaced: in "odd name\tR1" a tab precedes R1, so
  // R1 stays; replacing first would make odd_name_R1 and then lose the _R1.
  const std::vector<Case> cases = {
      {{"runs/S1_L001_R1_001.fastq.gz"}, "S1_L001", "S1"},
      {{"mouse_S3_L002_R1_001.fastq.gz", "mouse_S3_L003_R1_001.fastq.gz"}, "mouse", "mouse"},
      {{"brain_S12_R1_001.fq.gz"}, "brain_S12", "brain"},
      {{"example_R1.fastq.gz"}, "example", "example"},
      {{"chip7.1.fq"}, "chip7", "chip7"},
      {{"lane_r1.FASTA.GZ"}, "lane", "lane"},
      {{"dir.with.dots/reads"}, "reads", "reads"},
      {{"odd name\tR1.fq"}, "odd_name_R1", "odd_name_R1"},  // bytes a field cannot hold become _
      {{"_R1.fastq"}, "_R1", "_R1"},                          // nothing would be left
      {{"R1.fastq.gz"}, "R1", "R1"},
  };
  // The ID is derived from the whole list but the sample from one name, so every case needs at
  // least one file in read1.
  for (const Case& c : cases) {
    EXPECT_EQ(readGroupIdOfReadFiles(c.read1), c.id) << c.read1[0];
    EXPECT_EQ(sampleOfReadFile(c.read1[0]), c.sample) << c.read1[0];
  }
}

// Each test gets its own fixture object, and so its own directory holding one matrix and one read
// pair. Tests add only the read group options and the output name.
class ReadGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string matrix = dir.file("m.h5");
    writeSmallMatrix(matrix);  // GGGG at x0 y0
    // The first four bases, GGGG, are the barcode the matrix holds, so the pair is a hit and
    // yields one record; the other six, ACGTAC, are the tag. The file name matters too: it
    // supplies the default ID lib7_S2_L004 and sample lib7.
    writeFile(dir.file("lib7_S2_L004_R1_001.fastq"), fastq({{"p1", "GGGGACGTAC", "IIIIIIIIII"}}));
    writeFile(dir.file("lib7_S2_L004_R2_001.fastq"), fastq({{"p1", "ACGTACGTACGT", "IIIIIIIIIIII"}}));
  }

  // Builds the argument list without running it. The same base command succeeds in
  // HeaderAndRecordsCarryIt, so a refused BAM or SAM command line is down to the options in
  // `extra`.
  std::vector<std::string> demux(const std::string& out, std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {tesselBinary(), "demux", "--read1", dir.file("lib7_S2_L004_R1_001.fastq"),
                                     "--read2", dir.file("lib7_S2_L004_R2_001.fastq"), "--matrix",
                                     dir.file("m.h5"), "--out", out, "--barcode", "0:4", "--tag", "4:6",
                                     "--no-progress"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  TempDir dir;
};

TEST_F(ReadGroupTest, HeaderAndRecordsCarryIt) {
  struct Case {
    std::vector<std::string> options;
    std::string line;  // @RG as samtools prints it
    std::string id;
  };
  // Fields print as ID, SM, PL and then the rest in the order given. In the second case PL comes
  // after LB on the command line but before it in the header: a given SM or PL replaces the
  // default in its place, while other fields are appended.
  const std::vector<Case> cases = {
      {{}, "@RG\tID:lib7_S2_L004\tSM:lib7\tPL:ILLUMINA", "lib7_S2_L004"},
      {{"--read-group", "run9.L4", "--rg-tag", "SM:mouse 3", "--rg-tag", "LB:lib-A", "--rg-tag", "PL:DNBSEQ",
        "--rg-tag", "PU:FC1.4.ACGT", "--rg-tag", "PI:350", "--rg-tag", "xy:own"},
       "@RG\tID:run9.L4\tSM:mouse 3\tPL:DNBSEQ\tLB:lib-A\tPU:FC1.4.ACGT\tPI:350\txy:own", "run9.L4"},
      // The largest PI and a leap day's date with a time, fraction and zone.
      {{"--rg-tag", "PI:2147483647", "--rg-tag", "DT:2024-02-29T09:30:00.5+02:00"},
       "@RG\tID:lib7_S2_L004\tSM:lib7\tPL:ILLUMINA\tPI:2147483647\tDT:2024-02-29T09:30:00.5+02:00", "lib7_S2_L004"},
      {{"--rg-tag", "PI:0", "--rg-tag", "DT:2024-05-17"},
       "@RG\tID:lib7_S2_L004\tSM:lib7\tPL:ILLUMINA\tPI:0\tDT:2024-05-17", "lib7_S2_L004"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"out.bam", "out.sam"}) {
      const std::string out = dir.file(name);
      const ProcessResult r = runProcess(demux(out, c.options), kWatchdogSeconds);
      ASSERT_EQ(r.exitStatus, 0) << describe(r);
      // --no-PG stops samtools from adding a @PG line of its own to the header it prints.
      const std::string header = samtoolsView(out, "-H --no-PG");
      // The newlines on both sides make this a whole-line match, so an extra or missing field at
      // the end of @RG fails. They also require some header line before @RG.
      EXPECT_NE(header.find("\n" + c.line + "\n"), std::string::npos) << name << "\n" << header;
      const std::vector<SamRecord> records = parseSam(samtoolsView(out));
      // Stops the test on a wrong count, because records[0] is read next.
      ASSERT_EQ(records.size(), 1u) << name;
      EXPECT_EQ(records[0].tag("RG"), c.id) << name;
      // samtools finds the record by its group.
      EXPECT_EQ(samtoolsView(out, "-c -r " + shellQuote(c.id)), "1\n") << name;
    }
  }
}

// Usage errors end with status 2 and print the reason first, then the usage text.
TEST_F(ReadGroupTest, MalformedReadGroupsAreUsageErrors) {
  // Shared start of the DT messages; each case appends its rejected value in quotes.
  const std::string kDateProblem =
      "--rg-tag: DT (the run's date) must be an ISO 8601 date, YYYY-MM-DD, or date and time, "
      "YYYY-MM-DDThh:mm[:ss][zone] (e.g. 2024-05-17 or 2024-05-17T09:30:00+02:00), got ";
  struct Case {
    std::string out;
    std::vector<std::string> options;
    std::string message;
  };
  // Several values sit just past an accepted one: PI 2147483648 is one above the largest allowed,
  // and 2023-02-29 is the leap day of a year without one. The 23-digit PI must get the same "at
  // most" message, which shows that overflow is caught rather than wrapped into range. The first
  // two cases have valid options and fail only because the output name selects FASTQ.
  const std::vector<Case> cases = {
      {"out.fq.gz", {"--read-group", "g1"}, "--read-group and --rg-tag name the read group of BAM and SAM output; "
                                            "fastq.gz output has none"},
      {"out.fastq", {"--rg-tag", "SM:x"}, "--read-group and --rg-tag name the read group of BAM and SAM output; "
                                          "fastq output has none"},
      {"out.bam", {"--read-group", "a\tb"}, "--read-group: the read group's ID 'a\tb' holds a tab or another byte "
                                            "outside ' '..'~'"},
      {"out.bam", {"--read-group", ""}, "--read-group: the read group's ID cannot be empty"},
      {"out.bam", {"--rg-tag", "SM"}, "--rg-tag: expected KEY:VALUE with a key of two characters (SM, LB, PL, PU, "
                                      "...), got 'SM'"},
      {"out.bam", {"--rg-tag", "SAMPLE:x"}, "--rg-tag: expected KEY:VALUE with a key of two characters (SM, LB, "
                                            "PL, PU, ...), got 'SAMPLE:x'"},
      {"out.bam", {"--rg-tag", "1M:x"}, "--rg-tag: expected KEY:VALUE with a key of two characters (SM, LB, PL, "
                                        "PU, ...), got '1M:x'"},
      {"out.bam", {"--rg-tag", "ID:x"}, "--rg-tag: give the read group's ID with --read-group, not as a field"},
      {"out.bam", {"--rg-tag", "SM:"}, "--rg-tag: the value of SM must be one or more bytes ' '..'~' (no tab), got "
                                       "'SM:'"},
      {"out.sam", {"--rg-tag", "LB:a\tb"}, "--rg-tag: the value of LB must be one or more bytes ' '..'~' (no "
                                           "tab), got 'LB:a\tb'"},
      {"out.bam", {"--rg-tag", "PL:NOVASEQ"}, "--rg-tag: PL must name a platform: CAPILLARY, DNBSEQ, ELEMENT, "
                                              "HELICOS, ILLUMINA, IONTORRENT, LS454, ONT, PACBIO, SINGULAR, SOLID "
                                              "or ULTIMA; got 'NOVASEQ'"},
      {"out.bam", {"--rg-tag", "PI:350bp"}, "--rg-tag: PI (the predicted insert size) must be a whole number, got "
                                            "'350bp'"},
      {"out.bam", {"--rg-tag", "PI:2147483648"}, "--rg-tag: PI (the predicted insert size) must be at most "
                                                 "2147483647 (as Picard reads it), got '2147483648'"},
      {"out.bam", {"--rg-tag", "PI:99999999999999999999999"},
       "--rg-tag: PI (the predicted insert size) must be at most 2147483647 (as Picard reads it), got "
       "'99999999999999999999999'"},
      {"out.bam", {"--rg-tag", "PI:-5"}, "--rg-tag: PI (the predicted insert size) must be a whole number, got '-5'"},
      {"out.bam", {"--rg-tag", "DT:yesterday"}, kDateProblem + "'yesterday'"},
      {"out.bam", {"--rg-tag", "DT:2024-02-30"}, kDateProblem + "'2024-02-30'"},
      {"out.bam", {"--rg-tag", "DT:2023-02-29"}, kDateProblem + "'2023-02-29'"},
      {"out.bam", {"--rg-tag", "DT:2024-13-01"}, kDateProblem + "'2024-13-01'"},
      {"out.bam", {"--rg-tag", "DT:2024-05-17T24:00"}, kDateProblem + "'2024-05-17T24:00'"},
      {"out.bam", {"--rg-tag", "DT:2024-05-17 09:30"}, kDateProblem + "'2024-05-17 09:30'"},
      {"out.bam", {"--rg-tag", "DT:17/05/2024"}, kDateProblem + "'17/05/2024'"},
      {"out.bam", {"--rg-tag", "SM:a", "--rg-tag", "SM:b"}, "--rg-tag: SM is given twice"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = runProcess(demux(dir.file(c.out), c.options), kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 2) << describe(r);
    // Compares the whole first line, so text added after the message fails as well. If there is no
    // newline, find gives npos and substr takes all of the output.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tessel demux: " + c.message) << describe(r);
    EXPECT_NE(r.err.find("\nUsage: tessel demux"), std::string::npos) << r.err;
  }
}

}  // namespace
