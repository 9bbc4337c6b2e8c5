// Every file a run writes (--out, --stats, --chip-counts, --barcodes) is refused when it
// is one of the inputs (read 1, read 2, the matrix, the index file) or an output named before
// it, whether by the same path, a symbolic link or a hard link: exit status
// 1, the message naming both, every file as it was and nothing added.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 60;

enum class Link { SamePath, Symlink, HardLink };

const char* describeLink(Link link) {
  return link == Link::SamePath ? "same path" : link == Link::Symlink ? "symbolic link" : "hard link";
}

class OutputGuardTest : public ::testing::Test {
 protected:
  struct File {
    std::string what;  // as the message names it
    std::string option;
    std::string path;
  };

  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    writeSmallMatrix(dir.file("m.h5"));
    writeGzip(dir.file("r1.fq.gz"), fastq({{"a/1", "ACGTAA", "IIIIII"}, {"b/1", "GGGGCC", "IIIIII"}}));
    writeGzip(dir.file("r2.fq.gz"), fastq({{"a/2", "TTT", "FFF"}, {"b/2", "CCA", "FFF"}}));
    const ProcessResult index =
        runProcess({tesselBinary(), "index", "--matrix", dir.file("m.h5"), "--out", dir.file("m.idx")}, kWatchdogSeconds);
    ASSERT_EQ(index.exitStatus, 0) << describe(index);
    inputs = {{"read 1 file", "--read1", dir.file("r1.fq.gz")},
              {"read 2 file", "--read2", dir.file("r2.fq.gz")},
              {"barcode-position matrix", "--matrix", dir.file("m.h5")},
              {"index file", "--index", dir.file("m.idx")}};
    outputs = {{"output file", "--out", dir.file("out.fq.gz")},
               {"stats file", "--stats", dir.file("s.json")},
               {"chip counts file", "--chip-counts", dir.file("c.tsv.gz")},
               {"barcodes file", "--barcodes", dir.file("b.tsv.gz")}};
    for (const File& f : outputs) writeFile(f.path, "earlier " + f.what);
  }

  // A name for `target` as `link` makes it (the path itself, or a new link).
  std::string nameFor(const std::string& target, Link link) {
    if (link == Link::SamePath) return target;
    const std::string name = dir.file("link" + std::to_string(++links));
    if (link == Link::Symlink) EXPECT_EQ(symlink(target.c_str(), name.c_str()), 0);
    if (link == Link::HardLink) EXPECT_EQ(::link(target.c_str(), name.c_str()), 0);
    return name;
  }

  // The run with output `index` at `path` refuses it with `message`, and
  // every file keeps its bytes.
  void expectRefused(size_t index, const std::string& path, const std::string& message, const std::string& label) {
    std::vector<std::string> argv = {tesselBinary(), "demux", "--barcode", "0:4", "--tag", "4:2", "--threads", "2"};
    for (const File& f : inputs) argv.insert(argv.end(), {f.option, f.path});
    for (size_t i = 0; i < outputs.size(); ++i) argv.insert(argv.end(), {outputs[i].option, i == index ? path : outputs[i].path});
    const std::vector<std::string> before = snapshot();
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 1) << label << ": " << describe(r);
    EXPECT_EQ(r.err, "tessel: " + message + "\n") << label;
    EXPECT_EQ(snapshot(), before) << label;
  }

  // Each entry of the directory with its bytes (a symbolic link: its target).
  std::vector<std::string> snapshot() const {
    std::vector<std::string> entries;
    for (const std::string& name : dir.entries()) {
      char target[4096];
      const ssize_t n = readlink(dir.file(name).c_str(), target, sizeof target);
      entries.push_back(name + (n >= 0 ? " -> " + std::string(target, static_cast<size_t>(n))
                                       : "=" + readFile(dir.file(name))));
    }
    return entries;
  }

  TempDir dir;
  std::vector<File> inputs, outputs;
  int links = 0;
};

TEST_F(OutputGuardTest, NoOutputIsAnInput) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    for (const File& input : inputs) {
      for (const Link link : {Link::SamePath, Link::Symlink, Link::HardLink}) {
        const std::string path = nameFor(input.path, link);
        expectRefused(o, path,
                      outputs[o].what + " '" + path + "' is the same file as the " + input.what + " '" +
                          input.path + "'",
                      outputs[o].what + " as the " + input.what + ", " + describeLink(link));
      }
    }
  }
}

TEST_F(OutputGuardTest, NoOutputIsAnother) {
  for (size_t later = 1; later < outputs.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      for (const Link link : {Link::SamePath, Link::Symlink, Link::HardLink}) {
        const std::string path = nameFor(outputs[earlier].path, link);
        expectRefused(later, path,
                      outputs[later].what + " '" + path + "' is the same file as the " + outputs[earlier].what +
                          " '" + outputs[earlier].path + "'",
                      outputs[later].what + " as the " + outputs[earlier].what + ", " + describeLink(link));
      }
    }
  }
  // Two outputs not yet there, named alike through the directory: refused.
  for (const File& f : outputs) unlink(f.path.c_str());
  expectRefused(2, dir.path() + "/./s.json",
                "chip counts file '" + dir.path() + "/./s.json' is the same file as the stats file '" +
                    outputs[1].path + "'",
                "new files, one path");
}

// A read file given twice (in a lane list, or as read 1 and read 2) would
// be counted twice: refused as an output onto an input is.
TEST_F(OutputGuardTest, NoReadFileIsGivenTwice) {
  const std::string r1 = inputs[0].path, r2 = inputs[1].path;
  for (const Link link : {Link::SamePath, Link::Symlink, Link::HardLink}) {
    const std::string again1 = nameFor(r1, link), again2 = nameFor(r2, link);
    const struct {
      std::string read1, read2, message;
    } cases[] = {
        {r1 + "," + again1, r2 + "," + dir.file("other.fq.gz"), "read 1 file '" + again1 + "' is the same file as the read 1 file '" + r1 + "'"},
        {r1 + "," + r2, r2 + "," + again2, "read 2 file '" + r2 + "' is the same file as the read 1 file '" + r2 + "'"},
        {r1, again1, "read 2 file '" + again1 + "' is the same file as the read 1 file '" + r1 + "'"},
    };
    for (const auto& c : cases) {
      const std::vector<std::string> before = snapshot();
      const ProcessResult r =
          runProcess({tesselBinary(), "demux", "--read1", c.read1, "--read2", c.read2, "--matrix", inputs[2].path,
                      "--out", outputs[0].path, "--barcode", "0:4", "--tag", "4:2"},
                     kWatchdogSeconds);
      EXPECT_EQ(r.exitStatus, 1) << describeLink(link) << ": " << describe(r);
      EXPECT_EQ(r.err, "tessel: " + c.message + "; a file given twice would be read twice: give each file once\n")
          << describeLink(link);
      EXPECT_EQ(snapshot(), before) << describeLink(link);
    }
  }
}

// /dev/null may take several outputs: nothing is kept there.
TEST_F(OutputGuardTest, SeveralOutputsToDevNull) {
  const ProcessResult r = runProcess(
      {tesselBinary(), "demux", "--read1", inputs[0].path, "--read2", inputs[1].path, "--matrix", inputs[2].path,
       "--out", "/dev/null", "--stats", "/dev/null", "--chip-counts", "/dev/null", "--barcode", "0:4", "--tag",
       "4:2"},
      kWatchdogSeconds);
  EXPECT_EQ(r.exitStatus, 0) << describe(r);
}

}  // namespace
