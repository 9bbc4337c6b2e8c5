// `tessel demux --tiles N`: one pass writes one BAM (or FASTQ) and one list
// of cells hit per strip of the chip, and together they hold exactly the
// untiled run's records, in its order, each in the strip its x falls in
// (samtools reads them); at one thread and four, with a coordinate divisor,
// and with more strips than fit the chip. A tile that cannot be written
// leaves no tile's file; a path without {tile} is a usage error. More tiles
// than the open-files limit allows raise the soft limit to the hard one, or
// fail before any file with what to do.
#include <gtest/gtest.h>

#include <sys/resource.h>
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

// The run under `ulimit` (a shell's limit settings) with `tiles` tiles, each
// an output and a list of cells hit, in the directory `sub`.
ProcessResult tiledUnderLimit(const RunArgs& run, const std::string& sub, const std::string& ulimit, int tiles) {
  std::vector<std::string> args = demuxArgs(run, sub + "/t{tile}.bam", sub + "/t{tile}.tsv.gz", 2, 1);
  args.insert(args.end(), {"--tiles", std::to_string(tiles)});
  std::string command = ulimit + " && exec";
  for (const std::string& arg : args) command += " " + shellQuote(arg);
  return runProcess({"/bin/sh", "-c", command}, kWatchdogSeconds);
}

TEST_F(TileSplitTest, TilesPastTheOpenFilesLimit) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 512) GTEST_SKIP() << "the hard open-files limit is below 512";
  const std::string sub = dir.file("out");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // A soft limit of 128 with room below the hard one: raised, and the 200
  // files are written.
  ProcessResult r = tiledUnderLimit(run, sub, "ulimit -Sn 128", 100);
  ASSERT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_EQ(shell("ls " + shellQuote(sub) + " | wc -l").out, "200\n");
  ASSERT_EQ(shell("rm -f " + shellQuote(sub) + "/*").exitStatus, 0);
  // Both limits at 128: refused before any file, saying what to do.
  r = tiledUnderLimit(run, sub, "ulimit -n 128", 100);
  EXPECT_EQ(r.exitStatus, 1) << describe(r);
  EXPECT_EQ(r.err,
            "tessel: the run writes 200 files at once (--tiles 100: an output and a list of cells hit per tile) and "
            "needs about 264 open files, but the open-files limit is 128 (ulimit -n) and can be raised to 128 at "
            "most (ulimit -Hn): raise the hard limit to 264 or more (as root, or ask the administrator: "
            "/etc/security/limits.conf, a service's LimitNOFILE, a cluster job's limits), then run with ulimit -n "
            "264; or give fewer tiles (at most 32 here)\n");
  EXPECT_EQ(shell("ls -A " + shellQuote(sub)).out, "");
  // As many tiles as the message says fit: they run.
  r = tiledUnderLimit(run, sub, "ulimit -n 128", 32);
  EXPECT_EQ(r.exitStatus, 0) << describe(r);
}

}  // namespace
