// One message per unusable barcode-position matrix: `tessel demux` (with and
// without chip counts, which size themselves from the matrix's shape) and
// `tessel chip-counts --matrix` refuse the same matrices with the same line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

#ifdef TESSEL_BINARY
// Each case makes one unusable matrix, runs three commands on it and expects exit status 1, the
// same complete error line and no output file. The reads and the tagged FASTQ stay the same
// throughout, so the matrix is what varies.
TEST(BadMatrixTest, DemuxAndChipCountsGiveTheSameMessage) {
  TempDir dir;
  writeFile(dir.file("r1.fq"), fastq({{"a", "ACGTTT", "IIIIII"}}));
  writeFile(dir.file("r2.fq"), fastq({{"q", "T", "A"}}));
  writeFile(dir.file("in.fq"), "@ACGT_TT#q:x1:y0\nT\n+\nA\n");
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;  // writes the matrix at the path
    // The part of the error line after the path, compared exactly.
    std::string reason;
  };
  // Several shapes sit just past a limit, as 65537 against 65536. In deep.h5 neither y factor is
  // too large; their product, 300 x 300 = 90000, is.
  std::vector<Case> cases = {
      {"missing.h5", [](const std::string&) {}, "No such file or directory"},
      {"dir.h5", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "Is a directory"},
      {"text.h5", [](const std::string& p) { writeFile(p, "this is not HDF5\n"); },
       "not an HDF5 file or not readable"},
      {"other.h5", [](const std::string& p) { writeMatrix(p, {2, 3, 1}, {}, "bpMatrix_2"); },
       "no dataset 'bpMatrix_1'"},
      {"rank2.h5", [](const std::string& p) { writeMatrix(p, {2, 3}, {}); },
       "dataset 'bpMatrix_1' has rank 2, expected 3"},
      {"wide.h5", [](const std::string& p) { writeMatrix(p, {65537, 1, 1}, {}); },
       "x extent 65537 is above 65536"},
      {"tall.h5", [](const std::string& p) { writeMatrix(p, {1, 65537, 1}, {}); },
       "y range 65537 x 1 is above 65536"},
      {"deep.h5", [](const std::string& p) { writeMatrix(p, {1, 300, 300}, {}); },
       "y range 300 x 300 is above 65536"},
      // Each extent fits 16 bits, but 2^32 cells do not fit the index.
      {"full.h5", [](const std::string& p) { writeMatrix(p, {65536, 65536, 1}, {}); },
       "4294967296 cells, at most 4294967295 are supported"},
  };
  // A matrix another process has open for writing holds HDF5's exclusive
  // lock (flock), as this test process does here.
  std::vector<int> held;
  // The lock belongs to the open file, so the descriptor is kept in `held` until the commands have
  // run. Closing it in here would release the lock, and the commands would no longer meet it.
  cases.push_back({"held.h5",
                   [&held](const std::string& p) {
                     writeMatrix(p, {2, 3, 1}, {});
                     const int fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
                     // A failed ASSERT returns from this lambda, not from the test, so the loop
                     // below still runs the commands for this case.
                     ASSERT_GE(fd, 0);
                     ASSERT_EQ(flock(fd, LOCK_EX), 0);
                     held.push_back(fd);
                   },
                   "another process has the file open for writing (HDF5 file locking); close it there and "
                   "run again, or, if that process will not change the file, run with the environment "
                   "variable HDF5_USE_FILE_LOCKING=FALSE"});
  // Root passes permission checks whatever the mode bits say, so the unreadable file is tried for
  // other users alone.
  if (geteuid() != 0) {
    cases.push_back({"locked.h5",
                     [](const std::string& p) {
                       writeMatrix(p, {2, 3, 1}, {});
                       chmod(p.c_str(), 0);
                     },
                     "Permission denied"});
  }
  const std::string out = dir.file("out.fq.gz");
  const std::string counts = dir.file("counts.tsv.gz");
  for (const Case& c : cases) {
    const std::string matrix = dir.file(c.name);
    // The matrix is made here, not when the table is built, so its path exists (or stays missing)
    // just before its commands run.
    c.make(matrix);
    const std::string expected = "tessel: cannot read barcode-position matrix '" + matrix + "': " + c.reason + "\n";
    const std::vector<std::string> demux = {TESSEL_BINARY, "demux",   "--read1", dir.file("r1.fq"),
                                            "--read2",     dir.file("r2.fq"), "--matrix", matrix,
                                            "--out",       out,       "--barcode", "0:4", "--tag", "4:2"};
    // The same run with a second output requested; it must end in the same line and leave neither
    // file.
    std::vector<std::string> demuxWithCounts = demux;
    demuxWithCounts.insert(demuxWithCounts.end(), {"--chip-counts", counts});
    const std::vector<std::vector<std::string>> commands = {
        demux, demuxWithCounts,
        {TESSEL_BINARY, "chip-counts", "--in", dir.file("in.fq"), "--out", counts, "--matrix", matrix}};
    for (const std::vector<std::string>& command : commands) {
      const ProcessResult r = runProcess(command, 60);
      EXPECT_EQ(r.exitStatus, 1) << c.name << "\n" << describe(r);
      EXPECT_EQ(r.err, expected) << c.name << " " << command[1];
      // The cases share both output paths, so a file left by one command would also fail the
      // checks of those after it.
      EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name;
      EXPECT_NE(access(counts.c_str(), F_OK), 0) << c.name;
    }
  }
  // Held until now so that the lock covered all the commands.
  for (const int fd : held) close(fd);
}
#endif

}  // namespace
