// Runs that must fail: each ends in an error naming what failed, prints no
// success report and leaves no output file (nor an existing one damaged).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run_test_support.h"

using namespace testing_support;

namespace {

// What a run has printed once the index is built and before any statistics; failures while reading
// pairs must leave exactly this.
const char* kIndexLines = "x:2 y:3 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n";

// Starts every test with a file already at the output path and a list of the directory's names, so
// that a failing run can be shown to have changed neither.
class RunFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSmallMatrix(dir.file("m.h5"));
    writeFile(dir.file("r1.fq"), fastq({{"a", "ACGTTT", "IIIIII"}, {"b", "GGGGAA", "IIIIII"},
                                        {"c", "CCCCAA", "IIIIII"}}));
    writeFile(dir.file("r2.fq"), fastq({{"q1", "TT", "AB"}, {"q2", "GG", "CD"}, {"q3", "AA", "EF"}}));
    args.read1 = dir.file("r1.fq");
    args.read2 = dir.file("r2.fq");
    args.matrix = dir.file("m.h5");
    args.out = dir.file("out.fq.gz");
    writeFile(args.out, "earlier output");
    // Must follow the last file written. Tests that add inputs of their own take the list again,
    // or their files would count as leftovers.
    before = dir.entries();
  }

  // The run failed with `message` and left the directory as it was.
  void expectCleanFailure(const RunOutcome& r, const std::string& message) {
    EXPECT_EQ(r.error, message);
    EXPECT_EQ(r.console.find("Demultiplexing completed."), std::string::npos);
    // Looks at the fixture's own output path, even when the test sent its output elsewhere.
    EXPECT_EQ(readFile(dir.file("out.fq.gz")), "earlier output");
    // Also catches a temporary file left under another name.
    EXPECT_EQ(dir.entries(), before);
  }

  TempDir dir;
  RunArgs args;
  std::vector<std::string> before;
};

TEST_F(RunFailureTest, FilesThatCannotBeOpened) {
  const std::string missing = dir.file("missing.fq");
  {
    // Each block changes one path in a fresh copy of args, so only that path can cause the error.
    RunArgs a = args;
    a.read1 = missing;
    expectCleanFailure(runCaptured(a),
                       "cannot open read 1 file '" + missing + "': No such file or directory");
  }
  {
    RunArgs a = args;
    a.read2 = dir.path();
    expectCleanFailure(runCaptured(a), "cannot open read 2 file '" + dir.path() + "': Is a directory");
  }
  {
    RunArgs a = args;
    a.out = dir.file("no/such/dir/out.gz");
    expectCleanFailure(runCaptured(a), "cannot open output file '" + a.out +
                                           "': No such file or directory");
  }
  {
    RunArgs a = args;
    a.matrix = missing;
    const RunOutcome r = runCaptured(a);
    EXPECT_EQ(r.errorKind, "runtime_error");
    expectCleanFailure(r, "cannot read barcode-position matrix '" + missing +
                              "': No such file or directory");
    // The matrix is rejected before its extents are printed.
    EXPECT_EQ(r.console, "");
  }
}

TEST_F(RunFailureTest, ErrorMidRunKeepsTheEarlierOutput) {
  // Start 6 equals the length of the first read, which gives an empty tag and passes; the second
  // read has 4 bases and throws. The run thus fails after a pair has already been processed.
  args.tagStart = 6;
  writeFile(dir.file("r1.fq"), fastq({{"a", "ACGTTT", "IIIIII"}, {"b", "GGGG", "IIII"}}));
  const RunOutcome r = runCaptured(args);
  EXPECT_EQ(r.errorKind, "out_of_range");
  expectCleanFailure(r, "basic_string::substr: __pos (which is 6) > this->size() (which is 4)");
  EXPECT_EQ(r.console, kIndexLines);
}

TEST_F(RunFailureTest, NewOutputIsNotCreatedOnFailure) {
  args.out = dir.file("new.fq.gz");
  // No read is 50 bases long, so the first pair fails, and the output name must not appear at all.
  args.bcStart = 50;
  EXPECT_EQ(runCaptured(args).errorKind, "out_of_range");
  EXPECT_EQ(dir.entries(), before);
}

TEST_F(RunFailureTest, ExistingOutputIsReplacedOnlyOnSuccess) {
  // A mode set by hand, to show that replacing the file keeps its permissions.
  chmod(args.out.c_str(), 0640);
  ASSERT_EQ(runCaptured(args).error, "");
  // 18 is the length of the first header including its newline.
  EXPECT_EQ(readGzip(args.out).substr(0, 18), "@ACGT_TT#q1:x1:y0\n");
  struct stat info;
  ASSERT_EQ(stat(args.out.c_str(), &info), 0);
  // The mask removes the file type bits from st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.entries(), before);
}

TEST_F(RunFailureTest, DeviceTargetsAreWrittenDirectly) {
  args.out = "/dev/null";
  EXPECT_EQ(runCaptured(args).error, "");
  // On Linux this device can be opened, but writes to it fail with "No space left on device", so
  // the error must surface before success is reported.
  args.out = "/dev/full";
  const RunOutcome r = runCaptured(args);
  EXPECT_EQ(r.error, "cannot write output file '/dev/full': No space left on device");
  EXPECT_EQ(r.console.find("Demultiplexing completed."), std::string::npos);
}

TEST_F(RunFailureTest, CorruptOrMalformedInput) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "@r" + std::to_string(i) + "\nACGTTTGGCCAATT\n+\nIIIIIIIIIIIIII\n";
  const std::string gz = gzipBytes(many);
  std::string flipped = gz;
  flipped[gz.size() / 2] ^= 0x55;  // inside the deflate data
  std::string badCrc = gz;
  // A gzip file ends in 4 bytes of CRC-32 and 4 bytes of length, so size - 6 is the third CRC
  // byte. The compressed data itself stays intact.
  badCrc[gz.size() - 6] ^= 0x01;  // the CRC-32 of the trailer
  writeFile(dir.file("cut.gz"), gz.substr(0, gz.size() / 2));
  writeFile(dir.file("flipped.gz"), flipped);
  writeFile(dir.file("crc.gz"), badCrc);
  // Record b has 7 quality characters for 6 bases; the record before it is well formed, so the
  // error must name record 2.
  writeFile(dir.file("badq.fq"), "@a\nACGTTT\n+\nIIIIII\n@b\nACGTTT\n+\nIIIIIII\n@c\nAC\n+\nII\n");
  // One record more than many, so read 2 cannot run out first and the error has to come from read
  // 1.
  writeGzip(dir.file("many2.gz"), fastq({{"x", "A", "I"}}) + many);
  writeGzip(dir.file("many1.gz"), many);
  before = dir.entries();

  // For damaged gzip data the expected text stops after "record ", leaving the number open. The
  // r2.fq row is exact: it has 3 records, so the fourth pair fails.
  const struct {
    const char* read1;
    const char* read2;
    std::string message;  // expected start of the message
  } cases[] = {
      {"cut.gz", "many2.gz", "read 1 file '" + dir.file("cut.gz") + "', record "},
      {"flipped.gz", "many2.gz", "read 1 file '" + dir.file("flipped.gz") + "', record "},
      {"crc.gz", "many2.gz", "read 1 file '" + dir.file("crc.gz") + "', record "},
      {"badq.fq", "many2.gz", "read 1 file '" + dir.file("badq.fq") + "', record 2: malformed FASTQ"},
      {"many1.gz", "cut.gz", "read 2 file '" + dir.file("cut.gz") + "', record "},
      {"many1.gz", "r2.fq", "read 2 file '" + dir.file("r2.fq") +
                                "', record 4: read 2 has fewer records than read 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.read1) + " / " + c.read2);
    RunArgs a = args;
    a.read1 = dir.file(c.read1);
    a.read2 = dir.file(c.read2);
    a.bcLength = 6;
    // Far above the 3001 records of the longest file, so the limit cannot end a run before it
    // meets the fault.
    a.maxReads = 1 << 30;
    const RunOutcome r = runCaptured(a);
    EXPECT_EQ(r.errorKind, "runtime_error");
    EXPECT_EQ(r.error.substr(0, c.message.size()), c.message) << r.error;
    EXPECT_EQ(r.console, kIndexLines);
    EXPECT_EQ(readFile(dir.file("out.fq.gz")), "earlier output");
    EXPECT_EQ(dir.entries(), before);
  }
}

TEST_F(RunFailureTest, TruncationIsNamedAsSuch) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "@r" + std::to_string(i) + "\nACGTTTGGCCAATT\n+\nIIIIIIIIIIIIII\n";
  const std::string gz = gzipBytes(many);
  // All 3000 records can still be decompressed; the missing trailer bytes are noticed only when
  // the reader asks for record 3001.
  writeFile(dir.file("cut.gz"), gz.substr(0, gz.size() - 3));  // only the trailer is cut
  args.read1 = dir.file("cut.gz");
  writeGzip(dir.file("r2.gz"), many);
  args.read2 = dir.file("r2.gz");
  args.maxReads = 1 << 30;
  const RunOutcome r = runCaptured(args);
  EXPECT_NE(r.error.find("', record 3001: the file ends inside its compressed data"), std::string::npos)
      << r.error;
}

TEST_F(RunFailureTest, FastaRead2CannotBeWritten) {
  // The output repeats read 2's quality line, which FASTA lacks, so the first record already
  // fails.
  writeFile(dir.file("r2.fa"), ">q1\nTT\n>q2\nGG\n");
  args.read2 = dir.file("r2.fa");
  before = dir.entries();
  const RunOutcome r = runCaptured(args);
  expectCleanFailure(r, "read 2 file '" + args.read2 +
                            "', record 1: the record has no quality line; read 2 must be FASTQ");
}

TEST_F(RunFailureTest, CoordDivisorMustBePositive) {
  // The last value is the lowest int, written as a subtraction because 2147483648 does not fit in
  // an int.
  for (int divisor : {0, -1, -2147483647 - 1}) {
    RunArgs a = args;
    a.coordDivisor = divisor;
    // This file does not exist, yet the expected error is about the divisor: arguments are checked
    // before files are opened.
    a.read1 = dir.file("missing");
    a.out = dir.file("never.gz");
    const RunOutcome r = runCaptured(a);
    EXPECT_EQ(r.errorKind, "invalid_argument");
    expectCleanFailure(r, "coordDivisor must be a positive integer");
    EXPECT_EQ(r.console, "");
  }
}

TEST_F(RunFailureTest, OutputOntoAnInputIsRefused) {
  const std::string read1 = readFile(args.read1);
  const std::string linked = dir.file("link.fq");
  // A hard link is a second name for the same file, so comparing paths would not notice that the
  // output is read 1.
  ASSERT_EQ(link(args.read1.c_str(), linked.c_str()), 0);
  before = dir.entries();
  const struct {
    std::string out;
    std::string message;
  } cases[] = {
      {args.read1, "output file '" + args.read1 + "' is the same file as the read 1 file '" + args.read1 + "'"},
      {linked, "output file '" + linked + "' is the same file as the read 1 file '" + args.read1 + "'"},
      {args.read2, "output file '" + args.read2 + "' is the same file as the read 2 file '" + args.read2 + "'"},
      {args.matrix, "output file '" + args.matrix + "' is the same file as the barcode-position matrix '" +
                        args.matrix + "'"},
  };
  for (const auto& c : cases) {
    RunArgs a = args;
    a.out = c.out;
    EXPECT_EQ(runCaptured(a).error, c.message);
  }
  // The refusal must come before the file is opened for writing, which would have emptied it.
  EXPECT_EQ(readFile(args.read1), read1);
  EXPECT_EQ(dir.entries(), before);
  RunArgs a = args;
  a.maxReads = 1;
  EXPECT_EQ(runCaptured(a).error, "");  // the matrix is intact too
}

TEST_F(RunFailureTest, FailingRunsLeaveNoDescriptorBehind) {
  // Counted before the first run, so that only descriptors left open by the loop make a
  // difference.
  const int start = openDescriptorCount();
  for (int i = 0; i < 300; ++i) {
    RunArgs a = args;
    // Five ways to fail at different stages, 60 runs each: missing matrix, barcode start past the
    // read, failing write, missing read 2, and a FASTQ file given as the matrix.
    switch (i % 5) {
      case 0: a.matrix = dir.file("missing.h5"); break;
      case 1: a.bcStart = 99; break;
      case 2: a.out = "/dev/full"; break;
      case 3: a.read2 = dir.file("missing.fq"); break;
      case 4: a.matrix = args.read1; break;
    }
    ASSERT_NE(runCaptured(a).error, "") << i;
  }
  // A single descriptor kept by one kind of failure would raise the count by 60.
  EXPECT_EQ(openDescriptorCount(), start);
  EXPECT_EQ(dir.entries(), before);
}

}  // namespace
