// Read files made of several gzip members (lanes joined with cat) through
// the whole run: a clean join reads as one file; a damaged later member,
// trailing garbage or zero padding ends the run with an error naming the
// file, the record and the byte offset instead of a short run that reports
// success. And the input file's hook for wrapping its source.
#include <gtest/gtest.h>

#include <memory>

#include "demux/input_file.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

const std::string kIndexLines = "x:2 y:3 z:1\nbuilding map...\ndone!\nbeginning deconvolution...\n";
const std::string kGarbage =
    "the bytes after the last complete gzip member are not another gzip member (trailing garbage) at byte offset ";

// Five records whose barcodes (GGGG at x0 y0) all hit.
std::string lane(const std::string& prefix) {
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 5; ++i) records.push_back({prefix + std::to_string(i), "GGGGAA", "IIIIII"});
  return fastq(records);
}

class GzipMembersRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSmallMatrix(dir.file("m.h5"));
    m1 = gzipBytes(lane("a"));
    m2 = gzipBytes(lane("b"));
    writeFile(dir.file("r1.fq.gz"), m1 + m2);
    writeFile(dir.file("r2.fq.gz"), gzipBytes(lane("p")) + gzipBytes(lane("q")));
    args.read1 = dir.file("r1.fq.gz");
    args.read2 = dir.file("r2.fq.gz");
    args.matrix = dir.file("m.h5");
    args.out = dir.file("out.fq.gz");
    args.maxReads = 1 << 30;
  }

  TempDir dir;
  RunArgs args;
  std::string m1, m2;
};

TEST_F(GzipMembersRunTest, JoinedLanesReadAsOneFile) {
  const std::string empty = gzipBytes("");
  writeFile(args.read1, empty + m1 + empty + m2 + empty);
  const RunOutcome r = runCaptured(args);
  ASSERT_EQ(r.error, "");
  EXPECT_NE(r.console.find("Total number of reads: 10\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("Demultiplexing completed."), std::string::npos);
}

TEST_F(GzipMembersRunTest, DamagedOrTrailingBytesEndTheRunNamingFileRecordAndOffset) {
  std::string damaged = m2;
  damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
  std::string badCrc = m2;
  badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 0x01);
  const std::string off = std::to_string(m1.size());
  const struct {
    const char* label;
    bool read1;  // which file holds the fault
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"second member's first byte damaged", true, m1 + damaged, kGarbage + off},
      {"the same in read 2", false, m1 + damaged, kGarbage + off},
      {"trailing garbage", true, m1 + "\n\n", kGarbage + off},
      {"zero padding", true, m1 + std::string(100, '\0'),
       "the file ends in 100 zero bytes after its last complete gzip member, from byte offset " + off +
           " (padding or lost data; not read)"},
      {"second member fails its CRC", true, m1 + badCrc,
       "read error: incorrect data check at byte offset " + std::to_string(m1.size() + m2.size() - 4)},
      {"second member cut", true, m1 + m2.substr(0, 12),
       "the file ends inside its compressed data (truncated gzip file) at byte offset " +
           std::to_string(m1.size() + 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(args.out, "earlier output");
    const std::string path = dir.file(c.read1 ? "bad_r1.fq.gz" : "bad_r2.fq.gz");
    writeFile(path, c.bytes);
    RunArgs a = args;
    (c.read1 ? a.read1 : a.read2) = path;
    const RunOutcome r = runCaptured(a);
    EXPECT_EQ(r.errorKind, "runtime_error");
    EXPECT_EQ(r.error, std::string(c.read1 ? "read 1" : "read 2") + " file '" + path + "', record 6: " + c.reason);
    EXPECT_EQ(r.console, kIndexLines);
    EXPECT_EQ(readFile(args.out), "earlier output");
  }
}

// A source that forwards to the file's source and counts the reads.
class CountingSource : public ByteSource {
 public:
  CountingSource(std::unique_ptr<ByteSource> inner, int* reads) : inner_(std::move(inner)), reads_(reads) {}
  int32_t read(unsigned char* buffer, int32_t capacity) override {
    ++*reads_;
    return inner_->read(buffer, capacity);
  }
  std::string failure() const override { return inner_->failure(); }
  uint64_t bytesConsumed() const override { return inner_->bytesConsumed(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  int* reads_;
};

TEST_F(GzipMembersRunTest, InputFileReadsThroughTheWrappedSource) {
  int reads = 0;
  InputFile file("read 1", args.read1.c_str(), [&](std::unique_ptr<ByteSource> source) {
    return std::unique_ptr<ByteSource>(new CountingSource(std::move(source), &reads));
  });
  EXPECT_EQ(file.fileSize(), m1.size() + m2.size());
  EXPECT_EQ(file.bytesConsumed(), 0u);
  file.createReader();
  int records = 0;
  while (file.next(records + 1)) {
    EXPECT_EQ(std::string(file.record().name.data), (records < 5 ? "a" : "b") + std::to_string(records % 5));
    ++records;
  }
  EXPECT_EQ(records, 10);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(file.bytesConsumed(), m1.size() + m2.size());
}

}  // namespace
