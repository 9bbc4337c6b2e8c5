// A matrix whose dataset is not unsigned integers of at most 32 bits: HDF5
// converts its cells as the run reads them. The program warns with the
// cells the conversion changed (and says so in the stats), runs as before
// when none changed, and refuses a matrix none of whose cells survives.
// Narrow and degenerate matrices (a type too narrow for the barcode's codes,
// floats beyond their exact whole numbers, no cells, nothing to hit) are
// warned of too, with --matrix and through the index file alike.
#include <gtest/gtest.h>

#include <H5Cpp.h>
#include <nlohmann/json.hpp>

#include <functional>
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

// The "tessel: warning: " lines of a standard error but the run's low hit
// rate (these matrices' codes are lost, so their runs hit little; see
// hit_rate_floor_test.cpp).
std::string warnings(const std::string& err) {
  std::string found;
  size_t at = 0;
  while (at < err.size()) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    if (line.rfind("tessel: warning: ", 0) == 0 && line.rfind("tessel: warning: hit rate ", 0) != 0) found += line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return found;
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

// The bad-matrix table of matrices that run but lose barcodes: each run warns
// with the lines expected and lists them in its stats; `tessel index` warns
// of what it can tell without the barcode's length, and a run on its index
// file alone warns as the run with the matrix, with the same cells changed.
TEST_F(LossyMatrixTest, NarrowAndDegenerateMatricesAreWarnedOf) {
  // 16-base barcodes starting C or G (codes of 2^30 to 2^31.5), two bases of tag.
  const std::vector<std::string> barcodes = {"CAGTACGTACGTACGT", "GTTGCAACGGTACCAT", "CCCCAAAAGGGGTTTT",
                                             "GACTGACTGACTGACT", "CGCGATATCGCGATAT", "GGGACCCATTTGAAAC"};
  std::string r1, r2;
  for (size_t i = 0; i < barcodes.size(); ++i) {
    r1 += "@p" + std::to_string(i) + "\n" + barcodes[i] + "AC\n+\n" + std::string(18, 'I') + "\n";
    r2 += "@p" + std::to_string(i) + "\nTTT\n+\nFFF\n";
  }
  writeGzip(dir.file("long_r1.fq.gz"), r1);
  writeGzip(dir.file("long_r2.fq.gz"), r2);
  std::vector<double> longCells;
  for (const std::string& b : barcodes) longCells.push_back(seq_to_int(b));
  const std::vector<double> shortCells = smallCells();

  const std::string changedOne = "its dataset holds signed 32-bit integers; reading them as unsigned 32-bit "
                                 "integers changed 1 of its 6 cells (rounded, or clipped to 0 to 4294967295)";
  const std::string nothing = "no barcode can be hit: every one of its 6 cells holds 0 (no barcode) or a code "
                              "that another cell holds too";
  auto narrow = [](const std::string& type, uint64_t most, int length) {
    return "its dataset holds " + type + ", which hold codes up to " + std::to_string(most) + ", but barcodes of " +
           std::to_string(length) + " bases have codes up to " +
           std::to_string((uint64_t{1} << (2 * length)) - 1) +
           ": codes above were lost when the matrix was written (write it as unsigned 32-bit integers)";
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    int barcodeLength;
    std::vector<std::string> warnings;  // of a run with the matrix
  };
  const std::vector<Case> cases = {
      {"signed 32-bit integers, one negative",
       [&](const std::string& p) {
         std::vector<int32_t> cells(shortCells.begin(), shortCells.end());
         cells[4] = -7;
         writeTypedMatrix(p, cells, H5::PredType::STD_I32LE, H5::PredType::NATIVE_INT32);
       },
       4, {changedOne}},
      {"32-bit floats above 2^24",
       [&](const std::string& p) { writeTypedMatrix(p, longCells, H5::PredType::IEEE_F32LE, H5::PredType::NATIVE_DOUBLE); },
       16,
       {"its dataset holds 32-bit floats, whose whole numbers are exact only up to 16777216; 6 of its 6 cells are "
        "above it, codes rounded when the matrix was written (write it as unsigned 32-bit integers)",
        narrow("32-bit floats", 16777215, 16)}},
      {"unsigned 16-bit integers",
       [&](const std::string& p) { writeTypedMatrix(p, shortCells, H5::PredType::STD_U16LE, H5::PredType::NATIVE_DOUBLE); },
       12, {narrow("unsigned 16-bit integers", 65535, 12)}},
      {"signed 8-bit integers",
       [&](const std::string& p) {
         std::vector<int8_t> cells = {1, 2, 3, 4, 5, 6};
         writeTypedMatrix(p, cells, H5::PredType::STD_I8LE, H5::PredType::NATIVE_INT8);
       },
       4, {narrow("signed 8-bit integers", 127, 4)}},
      {"booleans",
       [&](const std::string& p) {
         H5::EnumType type(H5::PredType::NATIVE_INT8);
         int8_t no = 0, yes = 1;
         type.insert("FALSE", &no);
         type.insert("TRUE", &yes);
         const std::vector<int8_t> cells = {1, 0, 1, 1, 0, 0};
         H5::H5File file(p, H5F_ACC_TRUNC);
         const hsize_t dims[3] = {2, 3, 1};
         file.createDataSet("bpMatrix_1", type, H5::DataSpace(3, dims)).write(cells.data(), type);
       },
       4, {narrow("an enumeration (booleans, say)", 1, 4), nothing}},
      {"an empty dataset", [](const std::string& p) { writeMatrix(p, {0, 3, 1}, {}); }, 4,
       {"its dataset has no cells: no barcode can be hit"}},
      {"all zero", [](const std::string& p) { writeMatrix(p, {2, 3, 1}, std::vector<uint32_t>(6, 0)); }, 4,
       {nothing}},
      {"one code in every cell", [](const std::string& p) { writeMatrix(p, {2, 3, 1}, std::vector<uint32_t>(6, 99)); },
       4, {nothing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string matrix = dir.file("m.h5"), index = dir.file("m.idx"), out = dir.file("out.fq.gz");
    c.write(matrix);
    const std::vector<std::string> reads =
        c.barcodeLength == 4
            ? std::vector<std::string>{"--read1", dir.file("r1.fq.gz"), "--read2", dir.file("r2.fq.gz")}
            : std::vector<std::string>{"--read1", dir.file("long_r1.fq.gz"), "--read2", dir.file("long_r2.fq.gz")};
    auto demuxWith = [&](const std::vector<std::string>& source) {
      std::vector<std::string> argv = {tesselBinary(), "demux", "--out", out, "--stats", out + ".json",
                                       "--barcode", "0:" + std::to_string(c.barcodeLength), "--tag",
                                       std::to_string(c.barcodeLength) + ":2", "--threads", "2"};
      argv.insert(argv.end(), reads.begin(), reads.end());
      argv.insert(argv.end(), source.begin(), source.end());
      return runProcess(argv, kWatchdogSeconds);
    };
    auto lines = [](const std::string& subject, const std::vector<std::string>& warnings, size_t from = 0) {
      std::string text;
      for (size_t i = from; i < warnings.size(); ++i) text += "tessel: warning: " + subject + ": " + warnings[i] + "\n";
      return text;
    };
    uint64_t changed = 0;
    {
      const ProcessResult withMatrix = demuxWith({"--matrix", matrix});
      ASSERT_EQ(withMatrix.exitStatus, 0) << describe(withMatrix);
      EXPECT_EQ(warnings(withMatrix.err), lines("barcode-position matrix '" + matrix + "'", c.warnings));
      const nlohmann::json stats = nlohmann::json::parse(readFile(out + ".json"));
      EXPECT_EQ(stats["matrix_warnings"], nlohmann::json(c.warnings));
      changed = stats["matrix_cells_changed"].get<uint64_t>();
    }
    // `tessel index` says what needs no barcode length: all but the narrow type.
    const ProcessResult built =
        runProcess({tesselBinary(), "index", "--matrix", matrix, "--out", index, "--threads", "2"}, kWatchdogSeconds);
    ASSERT_EQ(built.exitStatus, 0) << describe(built);
    std::vector<std::string> lengthFree;
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      if (c.warnings[i].find("but barcodes of") == std::string::npos) lengthFree.push_back(c.warnings[i]);
    }
    EXPECT_EQ(warnings(built.err), lines("barcode-position matrix '" + matrix + "'", lengthFree));
    const ProcessResult mapped = demuxWith({"--index", index});
    ASSERT_EQ(mapped.exitStatus, 0) << describe(mapped);
    EXPECT_EQ(warnings(mapped.err), lines("index file '" + index + "' (its barcode-position matrix)", c.warnings));
    const nlohmann::json stats = nlohmann::json::parse(readFile(out + ".json"));
    EXPECT_EQ(stats["matrix_warnings"], nlohmann::json(c.warnings));
    EXPECT_EQ(stats["matrix_cells_changed"].get<uint64_t>(), changed);
  }
}

}  // namespace
