// The BGZF blocks the workers compress and the file they are written to:
// at every level, for empty, one-block, block-edge and many-block batches,
// every gzip reader (gzip -t, zcat, bgzip -t, Python's gzip, R's gzfile)
// gets exactly the bytes back, the file is BGZF with its end-of-file block,
// and failures name the file and leave nothing at the output path.
#include "engine/bgzf_block_compressor.h"
#include "engine/bgzf_block_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

// FASTQ-like text with some repetition, so that levels differ in size.
std::string recordText(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  const char bases[] = "ACGT";
  while (text.size() < bytes) {
    text += "@read" + std::to_string(random() % 100000) + ":x" + std::to_string(random() % 1000) + "\n";
    for (int i = 0; i < 90; ++i) text += bases[random() % 4];
    text += "\n+\n" + std::string(90, 'F') + "\n";
  }
  text.resize(bytes);
  return text;
}

std::string randomBytes(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(bytes, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// Compresses `text` as a run does, in batches of `batch` bytes, and
// writes the blocks to `path`.
void writeBatches(const std::string& path, const std::string& text, size_t batch, int level) {
  BgzfBlockCompressor compressor(level);
  BgzfBlockFile file(path.c_str());
  std::vector<char> blocks;
  for (size_t at = 0; at < text.size(); at += batch) {
    blocks.clear();
    compressor.compress(std::string_view(text).substr(at, batch), blocks);
    file.write(blocks.data(), blocks.size());
  }
  file.commit();
}

// The sizes of the gzip members of a BGZF file, read from their BC fields;
// empty when a member is not a BGZF block.
std::vector<size_t> blockSizes(const std::string& bytes) {
  std::vector<size_t> sizes;
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < 28 || bytes.compare(at, 4, "\x1f\x8b\x08\x04") != 0 ||
        bytes.compare(at + 10, 6, std::string("\x06\x00" "BC\x02\x00", 6)) != 0) {
      return {};
    }
    const size_t size = 1 + static_cast<unsigned char>(bytes[at + 16]) +
                        256 * static_cast<size_t>(static_cast<unsigned char>(bytes[at + 17]));
    sizes.push_back(size);
    at += size;
  }
  return sizes;
}

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(BgzfBlockFile, EveryReaderGetsTheBytesBackAtEveryLevel) {
  TempDir dir;
  const size_t block = BgzfBlockCompressor::kBlockInput;
  const struct {
    const char* name;
    std::string text;
    size_t batch;
  } texts[] = {
      {"empty", "", 1000},
      {"one byte", "@", 1000},
      {"one full block", recordText(block, 1), block},
      {"a block and a byte", recordText(block + 1, 2), 1 << 20},
      {"batches of a block less a byte", recordText(5 * block, 3), block - 1},
      {"many blocks in batches of 1 MiB", recordText(3000000, 4), 1 << 20},
      {"random bytes", randomBytes(200000, 5), 1 << 20},
  };
  // Each text at each level, then every reader once over all the files.
  std::vector<std::string> files;
  for (int level = 0; level <= 9; ++level) {
    for (size_t t = 0; t < std::size(texts); ++t) {
      // The large texts at a few levels only, to keep the test quick.
      if (texts[t].text.size() > 1000000 && level != 0 && level != 1 && level != 6 && level != 9) continue;
      const std::string name = "t" + std::to_string(t) + "_l" + std::to_string(level);
      SCOPED_TRACE(std::string(texts[t].name) + ", level " + std::to_string(level));
      writeFile(dir.file(name + ".txt"), texts[t].text);
      writeBatches(dir.file(name + ".gz"), texts[t].text, texts[t].batch, level);
      const std::string bytes = readFile(dir.file(name + ".gz"));
      const std::vector<size_t> sizes = blockSizes(bytes);
      ASSERT_FALSE(sizes.empty()) << "not BGZF";
      for (const size_t size : sizes) EXPECT_LE(size, 65536u);
      const std::string_view eof = BgzfBlockCompressor::endOfFileBlock();
      EXPECT_EQ(bytes.substr(bytes.size() - eof.size()), eof) << "no end-of-file block";
      EXPECT_EQ(sizes.back(), eof.size());
      EXPECT_EQ(readGzip(dir.file(name + ".gz")), texts[t].text);  // zlib's gzread
      files.push_back(name);
    }
  }
  std::vector<GzipAndPlain> pairs;
  for (const std::string& name : files) pairs.push_back({dir.file(name + ".gz"), dir.file(name + ".txt"), true});
  EXPECT_EQ(gzipReadersThatDisagree(pairs), std::vector<std::string>{});
}

TEST(BgzfBlockFile, HigherLevelsWriteLessAndSixIsNearZlibsSix) {
  // The levels in their order of size, and the default, libdeflate's 5,
  // within 5 % of zlib's own level 6 on FASTQ-like text.
  const std::string text = recordText(2000000, 9);
  TempDir dir;
  std::vector<double> sizes;
  for (const int level : {1, 6, 7, 8, 9}) {
    writeBatches(dir.file("out.gz"), text, 1 << 20, level);
    sizes.push_back(static_cast<double>(readFile(dir.file("out.gz")).size()));
  }
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LE(sizes[i], sizes[i - 1]) << i;
  EXPECT_LT(sizes[0], 0.9 * static_cast<double>(text.size()));
  EXPECT_LT(sizes[1], 1.05 * static_cast<double>(gzipBytes(text, 6).size()));
}

TEST(BgzfBlockFile, AHeaderHasBlocksOfItsOwn) {
  // The header's blocks end where the records' begin: a reader that seeks
  // to the first record (htslib's BAM index) finds it at a block's start.
  TempDir dir;
  const std::string header = recordText(100000, 11), records = recordText(1000, 12);
  {
    BgzfBlockFile file(dir.file("out.gz").c_str(), 6, header);
    BgzfBlockCompressor compressor(6);
    std::vector<char> blocks;
    compressor.compress(records, blocks);
    file.write(blocks.data(), blocks.size());
    file.commit();
  }
  const std::string bytes = readFile(dir.file("out.gz"));
  EXPECT_EQ(readGzip(dir.file("out.gz")), header + records);
  const std::vector<size_t> sizes = blockSizes(bytes);
  ASSERT_EQ(sizes.size(), 4u);  // the header's two, the records' one, the end-of-file block
  writeFile(dir.file("records.gz"), bytes.substr(sizes[0] + sizes[1]));
  EXPECT_EQ(readGzip(dir.file("records.gz")), records);
}

TEST(BgzfBlockFile, FailuresNameTheFileAndLeaveNothing) {
  TempDir dir;
  const std::string missing = dir.file("no/such/out.gz");
  EXPECT_EQ(errorOf([&] { BgzfBlockFile file(missing.c_str()); }),
            "cannot open output file '" + missing + "': No such file or directory");
  // Small writes are gathered and fail at commit(), a large one at once.
  const std::string blocks(1000, 'x'), large(100000, 'x');
  EXPECT_EQ(errorOf([&] {
              BgzfBlockFile file("/dev/full");
              file.write(blocks.data(), blocks.size());
              EXPECT_EQ(file.bytesWritten(), 0u);
              file.commit();
            }),
            "cannot write output file '/dev/full': No space left on device");
  EXPECT_EQ(errorOf([&] {
              BgzfBlockFile file("/dev/full");
              file.write(large.data(), large.size());
              ADD_FAILURE() << "the write did not fail";
            }),
            "cannot write output file '/dev/full': No space left on device");
  // Given up before commit(): the earlier file stays, no temporary file.
  const std::string path = dir.file("out.gz");
  writeFile(path, "earlier");
  {
    BgzfBlockFile file(path.c_str());
    file.write(blocks.data(), blocks.size());
    file.write(large.data(), large.size());
    EXPECT_EQ(file.bytesWritten(), blocks.size() + large.size());
  }
  EXPECT_EQ(readFile(path), "earlier");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.gz"});
}

}  // namespace
