// A matrix whose dataset is not unsigned integers of at most 32 bits: HDF5
// converts its cells as the run reads them. The program warns with the
// cells the conversion changed (and says so in the stats), runs as before
// when none changed, and refuses a matrix none of whose cells survives.
#include <gtest/gtest.h>

#include <H5Cpp.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 60;

// The small matrix's six cells (see writeSmallMatrix), as `values` of the
// file type `type` written from the memory type `memory`.
template <typename T>
void writeTypedMatrix(const std::string& path, const std::vector<T>& values, const H5::PredType& type,
                      const H5::PredType& memory) {
  H5::H5File file(path, H5F_ACC_TRUNC);
  const hsize_t dims[3] = {2, 3, 1};
  H5::DataSpace space(3, dims);
  H5::DataSet dataset = file.createDataSet("bpMatrix_1", type, space);
  dataset.write(values.data(), memory);
}

std::vector<double> smallCells() {
  std::vector<double> cells;
  for (const char* b : {"GGGG", "ACGT", "CCCC", "TTTT", "CAAA", "TTTT"}) cells.push_back(seq_to_int(b));
  return cells;
}

class LossyMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    writeSmallMatrix(dir.file("m32.h5"));
    writeGzip(dir.file("r1.fq.gz"),
              fastq({{"a", "GGGGAA", "IIIIII"}, {"b", "ACGTCC", "IIIIII"}, {"c", "CAAAGG", "IIIIII"}}));
    writeGzip(dir.file("r2.fq.gz"), fastq({{"a", "TTT", "FFF"}, {"b", "CCA", "FFF"}, {"c", "GGA", "FFF"}}));
  }

  ProcessResult demux(const std::string& matrix, const std::string& out) const {
    return runProcess({tesselBinary(), "demux", "--read1", dir.file("r1.fq.gz"), "--read2", dir.file("r2.fq.gz"),
                       "--matrix", matrix, "--out", out, "--barcode", "0:4", "--tag", "4:2", "--stats",
                       out + ".json", "--threads", "2"},
                      kWatchdogSeconds);
  }

  TempDir dir;
};

TEST_F(LossyMatrixTest, AFloatMatrixIsNamedWithTheCellsChanged) {
  const ProcessResult exact = demux(dir.file("m32.h5"), dir.file("exact.fq.gz"));
  ASSERT_EQ(exact.exitStatus, 0) << describe(exact);

  // Whole numbers as doubles: nothing changes, nothing said.
  writeTypedMatrix(dir.file("whole.h5"), smallCells(), H5::PredType::IEEE_F64LE, H5::PredType::NATIVE_DOUBLE);
  const ProcessResult whole = demux(dir.file("whole.h5"), dir.file("whole.fq.gz"));
  ASSERT_EQ(whole.exitStatus, 0) << describe(whole);
  EXPECT_EQ(whole.err, exact.err);
  EXPECT_EQ(readGzip(dir.file("whole.fq.gz")), readGzip(dir.file("exact.fq.gz")));

  // Two cells with fractions (one of them a code the reads hit), one negative.
  std::vector<double> cells = smallCells();
  cells[0] += 0.5;
  cells[2] += 0.25;
  cells[4] = -7;
  writeTypedMatrix(dir.file("f.h5"), cells, H5::PredType::IEEE_F32LE, H5::PredType::NATIVE_DOUBLE);
  const ProcessResult lossy = demux(dir.file("f.h5"), dir.file("f.fq.gz"));
  EXPECT_EQ(lossy.exitStatus, 0) << describe(lossy);
  const std::string warning = "tessel: warning: barcode-position matrix '" + dir.file("f.h5") +
                              "': its dataset holds 32-bit floats; reading them as unsigned 32-bit integers "
                              "changed 3 of its 6 cells (rounded, or clipped to 0 to 4294967295)\n";
  EXPECT_EQ(lossy.err.substr(0, warning.size()), warning) << lossy.err;
  EXPECT_EQ(nlohmann::json::parse(readFile(dir.file("f.fq.gz.json")))["matrix_cells_changed"], 3);
  EXPECT_EQ(nlohmann::json::parse(readFile(dir.file("exact.fq.gz.json")))["matrix_cells_changed"], 0);
}

TEST_F(LossyMatrixTest, A64BitMatrixAboveThe32BitRange) {
  std::vector<uint64_t> cells;
  for (const double c : smallCells()) cells.push_back(static_cast<uint64_t>(c));
  cells[1] += uint64_t{1} << 32;  // ACGT: clipped, its pair misses
  writeTypedMatrix(dir.file("u64.h5"), cells, H5::PredType::STD_U64LE, H5::PredType::NATIVE_UINT64);
  const ProcessResult some = demux(dir.file("u64.h5"), dir.file("u64.fq.gz"));
  EXPECT_EQ(some.exitStatus, 0) << describe(some);
  EXPECT_NE(some.err.find("its dataset holds unsigned 64-bit integers; reading them as unsigned 32-bit "
                          "integers changed 1 of its 6 cells"),
            std::string::npos)
      << some.err;

  // No cell survives: an error, nothing written.
  for (uint64_t& c : cells) c |= uint64_t{1} << 40;
  writeTypedMatrix(dir.file("all.h5"), cells, H5::PredType::STD_U64LE, H5::PredType::NATIVE_UINT64);
  writeFile(dir.file("all.fq.gz"), "earlier output");
  const ProcessResult none = demux(dir.file("all.h5"), dir.file("all.fq.gz"));
  EXPECT_EQ(none.exitStatus, 1) << describe(none);
  EXPECT_EQ(none.err, "tessel: cannot read barcode-position matrix '" + dir.file("all.h5") +
                          "': its dataset holds unsigned 64-bit integers, and every one of its 6 cells "
                          "changes when read as unsigned 32-bit integers\n");
  EXPECT_EQ(readFile(dir.file("all.fq.gz")), "earlier output");
}

}  // namespace
