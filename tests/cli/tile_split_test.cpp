// `tessel demux --tiles N`: one pass writes one BAM (or FASTQ) and one list
// of cells hit per strip of the chip, and together they hold exactly the
// untiled run's records, in its order, each in the strip its x falls in
// (samtools reads them); at one thread and four, with a coordinate divisor,
// and with more strips than fit the chip. A tile that cannot be written
// leaves no tile's file; a path without {tile} is a usage error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "alignment_support.h"
#include "generated_run.h"
#include "process_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 120;
constexpr uint32_t kSide = 40;

std::vector<std::string> demuxArgs(const RunArgs& run, const std::string& out, const std::string& barcodes,
                                   int threads, int divisor) {
  return {tesselBinary(), "demux", "--read1", run.read1, "--read2", run.read2, "--matrix", run.matrix,
          "--barcode", "0:16", "--tag", "16:10", "--out", out, "--barcodes", barcodes,
          "--threads", std::to_string(threads), "--coord-divisor", std::to_string(divisor), "--no-progress"};
}

std::string replaceTile(std::string pattern, uint32_t tile) {
  return pattern.replace(pattern.find("{tile}"), 6, std::to_string(tile));
}

// The rows of a list of cells hit (header dropped).
std::vector<std::string> listRows(const std::string& path) {
  const ProcessResult r = shell("zcat " + shellQuote(path) + " | tail -n +2");
  EXPECT_EQ(r.exitStatus, 0) << path;
  std::vector<std::string> rows;
  size_t begin = 0;
  for (size_t end; (end = r.out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    rows.push_back(r.out.substr(begin, end - begin));
  }
  return rows;
}

uint32_t fieldAsNumber(const std::string& row, int field) {
  size_t begin = 0;
  for (int i = 0; i < field; ++i) begin = row.find('\t', begin) + 1;
  return static_cast<uint32_t>(std::stoul(row.substr(begin)));
}

class TileSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    if (!haveTool("samtools")) GTEST_SKIP() << "samtools is not installed";
    run = writeGeneratedRun(dir, 9000, kSide, 7);
  }
  TempDir dir;
  RunArgs run;
};

TEST_F(TileSplitTest, TilesHoldTheUntiledRecordsByStrip) {
  struct Case {
    uint32_t tiles;
    int threads, divisor;
  };
  for (const Case& c : {Case{3, 1, 1}, Case{3, 4, 1}, Case{1, 4, 1}, Case{7, 4, 3}, Case{60, 2, 1}}) {
    SCOPED_TRACE("tiles " + std::to_string(c.tiles) + ", threads " + std::to_string(c.threads) + ", divisor " +
                 std::to_string(c.divisor));
    const std::string whole = dir.file("whole.bam"), wholeList = dir.file("whole.tsv.gz");
    ProcessResult r = runProcess(demuxArgs(run, whole, wholeList, 4, c.divisor), kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
    const std::string out = dir.file("t{tile}.bam"), list = dir.file("t{tile}.tsv.gz");
    std::vector<std::string> args = demuxArgs(run, out, list, c.threads, c.divisor);
    args.insert(args.end(), {"--tiles", std::to_string(c.tiles)});
    r = runProcess(args, kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << describe(r);

    const uint32_t written = (kSide - 1) / static_cast<uint32_t>(c.divisor) + 1;
    const uint32_t width = (written + c.tiles - 1) / c.tiles;
    std::vector<std::string> wantRecords(c.tiles), wantRows(c.tiles);
    for (const SamRecord& record : parseSam(samtoolsView(whole))) {
      const uint32_t tile = static_cast<uint32_t>(std::stoul(record.tag("xc"))) / width;
      ASSERT_LT(tile, c.tiles);
      std::string line;
      for (const std::string& column : record.columns) line += column + "\t";
      for (const auto& [name, value] : record.tags) line += name + ":" + value + "\t";
      wantRecords[tile] += line + "\n";
    }
    for (const std::string& row : listRows(wholeList)) wantRows[fieldAsNumber(row, 1) / width] += row + "\n";
    size_t nonEmpty = 0;
    for (uint32_t tile = 1; tile <= c.tiles; ++tile) {
      std::string records;
      for (const SamRecord& record : parseSam(samtoolsView(replaceTile(out, tile)))) {
        std::string line;
        for (const std::string& column : record.columns) line += column + "\t";
        for (const auto& [name, value] : record.tags) line += name + ":" + value + "\t";
        records += line + "\n";
      }
      EXPECT_EQ(records, wantRecords[tile - 1]) << "tile " << tile;
      std::string rows;
      for (const std::string& row : listRows(replaceTile(list, tile))) rows += row + "\n";
      EXPECT_EQ(rows, wantRows[tile - 1]) << "tile " << tile;
      nonEmpty += !records.empty();
    }
    EXPECT_EQ(nonEmpty, std::min<size_t>(c.tiles, written)) << "every strip on the chip holds records";
  }
}

TEST_F(TileSplitTest, ATileThatCannotBeWrittenLeavesNoTile) {
  // Tile 2's path is a directory: the run fails, and neither tile 1 nor 3
  // (nor any list) is left, nor a temporary file.
  const std::string sub = dir.file("out");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((sub + "/t2.bam").c_str(), 0755), 0);
  std::vector<std::string> args = demuxArgs(run, sub + "/t{tile}.bam", sub + "/t{tile}.tsv.gz", 4, 1);
  args.insert(args.end(), {"--tiles", "3"});
  const ProcessResult r = runProcess(args, kWatchdogSeconds);
  EXPECT_EQ(r.exitStatus, 1) << describe(r);
  EXPECT_NE(r.err.find("t2.bam"), std::string::npos) << r.err;
  EXPECT_EQ(shell("ls -A " + shellQuote(sub)).out, "t2.bam\n");
}

TEST_F(TileSplitTest, PathsWithoutTheTileAreUsageErrors) {
  for (const auto& [out, list] : std::vector<std::pair<std::string, std::string>>{
           {"plain.bam", "t{tile}.tsv.gz"}, {"t{tile}.bam", "one.tsv.gz"}, {"-", "t{tile}.tsv.gz"}}) {
    std::vector<std::string> args = demuxArgs(run, dir.file(out), dir.file(list), 2, 1);
    if (out == "-") args[13] = "-";
    args.insert(args.end(), {"--tiles", "2"});
    const ProcessResult r = runProcess(args, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 2) << describe(r);
    EXPECT_NE(r.err.find("--tiles: the --"), std::string::npos) << r.err;
  }
}

}  // namespace
