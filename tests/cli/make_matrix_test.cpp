// `tessel make-matrix` as a user runs it: a table of the bundled example's
// own cells gives a matrix whose run writes the same records as the bundled
// matrix's; CSV, gzip, other column names and CRLF line ends read alike;
// barcodes held by two cells are reported; every bad table is refused with
// its line named and no output left behind.
#include <gtest/gtest.h>

#include <H5Cpp.h>

#include <string>
#include <vector>

#include "process_support.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Each test writes a small table, runs the built program on it in a child process under a time
// limit, and judges the run by its exit status, its error text and the files it leaves. A good
// matrix is read back through HDF5 and compared as a flat array of barcode codes in which x varies
// fastest. The first test goes both ways: it decodes the bundled matrix into table rows, has the
// program encode them again, and then runs demux with both matrices. The fixture supplies the
// command lines and a temporary directory.
constexpr double kWatchdogSeconds = 60;

#ifdef TESSEL_BINARY
const std::string kBinary = TESSEL_BINARY;
#else
const std::string kBinary;
#endif
#ifdef TESSEL_EXTDATA
const std::string kExtdata = TESSEL_EXTDATA;
#else
const std::string kExtdata;
#endif

struct Matrix {
  std::vector<hsize_t> dims;
  std::vector<uint32_t> cells;
};

// Returns the cells flat, in file order, converted to 32-bit unsigned whatever integer type the
// file stores. The extents are read first because they size the buffer that the read fills; an
// extent of 0 makes the count 0, and the read is skipped.
Matrix readMatrix(const std::string& path) {
  H5::H5File file(path, H5F_ACC_RDONLY);
  H5::DataSet dataset = file.openDataSet("bpMatrix_1");
  H5::DataSpace space = dataset.getSpace();
  Matrix m;
  m.dims.resize(static_cast<size_t>(space.getSimpleExtentNdims()));
  space.getSimpleExtentDims(m.dims.data());
  hsize_t count = 1;
  for (hsize_t d : m.dims) count *= d;
  m.cells.resize(count);
  if (count > 0) dataset.read(m.cells.data(), H5::PredType::NATIVE_UINT32);
  return m;
}

// Unpacks a code at two bits a base, the first base in the lowest bits, with A=0, C=1, T=2, G=3.
// The text is always 16 bases, which use all 32 bits, so a shorter barcode would come back padded
// with A's: code 1 gives C and fifteen A's.
std::string barcodeOf(uint32_t code) {
  std::string text(16, 'A');
  for (int i = 0; i < 16; ++i) text[i] = "ACTG"[(code >> (2 * i)) & 3u];
  return text;
}

class MakeMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test's body from running.
    if (kBinary.empty()) GTEST_SKIP() << "the tessel binary is not built";
  }

  ProcessResult makeMatrix(const std::string& table, const std::string& out, const std::vector<std::string>& extra = {}) {
    // The extra options go last, after the table and the output.
    std::vector<std::string> argv = {kBinary, "make-matrix", "--table", table, "--out", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, kWatchdogSeconds);
  }

  ProcessResult demux(const std::string& matrix, const std::string& out) {
    // Barcode and tag are given as start:length, so read 1 holds 16 barcode bases and then 10 tag
    // bases.
    return runProcess({kBinary, "demux", "--read1", kExtdata + "/example_R1.fastq.gz", "--read2",
                       kExtdata + "/example_R2.fastq.gz", "--matrix", matrix, "--barcode", "0:16", "--tag", "16:10",
                       "--no-progress", "--out", out, "--stats", out + ".stats.json"},
                      kWatchdogSeconds);
  }

  TempDir dir;
};

TEST_F(MakeMatrixTest, TheExamplesOwnCellsGiveTheSameRun) {
  const Matrix bundled = readMatrix(kExtdata + "/example_bpMatrix.h5");
  ASSERT_EQ(bundled.dims.size(), 3u);
  const hsize_t xExtent = bundled.dims[0];
  // The cells in a shuffled order, with a column the command ignores, gzip.
  std::string table = "y\tbarcode\tspot\tx\n";
  std::vector<std::string> rows;
  for (size_t k = 0; k < bundled.cells.size(); ++k) {
    // Code 0 marks a cell without a barcode. It is also the code of all A's, which is why the
    // command refuses such a barcode.
    if (bundled.cells[k] == 0) continue;
    // The flat index splits into x = k % xExtent and y = k / xExtent: with an x extent of 3, k =
    // 11 is x 2, y 3. Any third dimension is folded into y.
    rows.push_back(std::to_string(k / xExtent) + "\t" + barcodeOf(bundled.cells[k]) + "\tspot" + std::to_string(k) +
                   "\t" + std::to_string(k % xExtent) + "\n");
  }
  // Stepping by 7919, a prime, visits each row exactly once unless the row count is a multiple of
  // it.
  for (size_t i = 0; i < rows.size(); ++i) table += rows[(i * 7919) % rows.size()];
  // A multiple of 7919 would repeat some rows and drop others. This also fails when the bundled
  // matrix gave no rows, since 0 is a multiple too.
  ASSERT_EQ(rows.size() % 7919 == 0, false);
  writeGzip(dir.file("cells.tsv.gz"), table);

  // The extents are passed because those found from the table end at the largest x and y listed,
  // so empty cells at the matrix's edge would be lost. The y extent is the product of the last two
  // dimensions, to match the folded y.
  const ProcessResult made = makeMatrix(dir.file("cells.tsv.gz"), dir.file("made.h5"),
                                        {"--x-extent", std::to_string(xExtent), "--y-extent",
                                         std::to_string(bundled.dims[1] * bundled.dims[2])});
  ASSERT_EQ(made.exitStatus, 0) << describe(made);
  // The example holds one barcode in two cells.
  EXPECT_NE(made.err.find("1 barcode is held by two or more cells (2 cells in all)"), std::string::npos) << made.err;
  // Only the cells are compared, as the folding may change the dimensions but not the flat order.
  EXPECT_EQ(readMatrix(dir.file("made.h5")).cells, bundled.cells);

  const ProcessResult reference = demux(kExtdata + "/example_bpMatrix.h5", dir.file("ref.fq.gz"));
  ASSERT_EQ(reference.exitStatus, 0) << describe(reference);
  const ProcessResult run = demux(dir.file("made.h5"), dir.file("made.fq.gz"));
  ASSERT_EQ(run.exitStatus, 0) << describe(run);
  // The text is compared after decompression; the next check rules out two empty outputs passing
  // as equal.
  EXPECT_EQ(readGzip(dir.file("made.fq.gz")), readGzip(dir.file("ref.fq.gz")));
  EXPECT_FALSE(readGzip(dir.file("ref.fq.gz")).empty());
}

TEST_F(MakeMatrixTest, CsvWithOtherNamesAndCrlfAndFoundExtents) {
  // Also covers quoted fields among bare ones, a blank line that must be passed over, and a last
  // row with no line end.
  writeFile(dir.file("chip.csv"),
            "\"Barcode\",\"X\",\"Y\"\r\nCAAA,0,0\r\n\"GGGG\",2,1\r\nACGT,1,3\r\n\r\nTTTT,0,1");
  const ProcessResult made =
      makeMatrix(dir.file("chip.csv"), dir.file("m.h5"), {"--barcode-column", "Barcode", "--x-column", "X", "--y-column", "Y"});
  ASSERT_EQ(made.exitStatus, 0) << describe(made);
  EXPECT_NE(made.err.find("4 barcodes of 4 bases in 3 x 4 cells"), std::string::npos) << made.err;
  const Matrix m = readMatrix(dir.file("m.h5"));
  // Without extent options each extent is the largest position plus one: x reaches 2 and y reaches
  // 3, giving 3 x 4.
  EXPECT_EQ(m.dims, (std::vector<hsize_t>{3, 4, 1}));
  std::vector<uint32_t> expected(12, 0);
  // The index is y * 3 + x. ACGT packs as 0 + 1*4 + 3*16 + 2*64 = 180.
  expected[0 * 3 + 0] = 1;    // CAAA
  expected[1 * 3 + 2] = 255;  // GGGG
  expected[3 * 3 + 1] = 180;  // ACGT
  expected[1 * 3 + 0] = 170;  // TTTT
  EXPECT_EQ(m.cells, expected);
}

TEST_F(MakeMatrixTest, BadTablesAreRefusedWithTheirLineNamed) {
  struct Case {
    const char* name;
    const char* table;
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {"a position listed twice", "barcode\tx\ty\nACGT\t1\t0\nCCCC\t0\t0\nGGGG\t1\t0\n", {},
       "line 4: its position x 1, y 0 is listed twice (first on line 2)"},
      {"a barcode of another length", "barcode\tx\ty\nACGT\t0\t0\nACG\t1\t0\n", {},
       "line 3: its barcode 'ACG' has 3 bases, the first row's 4"},
      {"an N", "barcode\tx\ty\nACGT\t0\t0\nANGT\t1\t0\n", {}, "line 3: its barcode 'ANGT' holds 'N' at base 2"},
      {"lower case", "barcode\tx\ty\nacgt\t0\t0\n", {}, "line 2: its barcode 'acgt' holds 'a' at base 1"},
      {"a missing column", "barcode\tx\tz\nACGT\t0\t0\n", {},
       "has no column 'y' (its header line names: barcode, x, z); name the column with --y-column"},
      {"more than 16 bases", "barcode,x,y\nACGTACGTACGTACGTA,0,0\n", {}, "line 2: its barcode 'ACGTACGTACGTACGTA' has 17 bases"},
      {"all A's", "barcode,x,y\nCCCC,0,0\nAAAA,1,0\n", {}, "line 3: its barcode 'AAAA' is all A's"},
      {"an empty barcode", "barcode,x,y\n,0,0\n", {}, "line 2: its barcode is empty"},
      {"x outside the extent given", "barcode,x,y\nCCCC,0,0\nGGGG,5,0\n", {"--x-extent", "5", "--y-extent", "1"},
       "line 3: its x 5 is outside the x extent 5 given by --x-extent (x from 0 to 4)"},
      {"y beyond a matrix", "barcode,x,y\nCCCC,0,70000\n", {}, "its y reaches 70000, and a matrix holds y from 0 to 65535"},
      {"a position that is no number", "barcode,x,y\nCCCC,0,1.5\n", {}, "line 2: its y '1.5' is not a whole number"},
      {"a negative position", "barcode,x,y\nCCCC,-1,0\n", {}, "line 2: its x '-1' is not a whole number"},
      {"too few fields", "barcode,x,y\nCCCC,0,0\nGGGG,1\n", {}, "line 3: it has 2 fields, the header names 3"},
      {"no rows", "barcode,x,y\n", {}, "holds no row below its header line"},
      {"an empty file", "", {}, "is empty: its first line must name the columns"},
      {"a fault before a duplicate in one block of rows", "barcode,x,y\nCCCC,0,0\nGGGG,0,0\nACG,1,0\n", {},
       "line 3: its position x 0, y 0 is listed twice (first on line 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case lets the listing below show exactly what that run left.
    TempDir caseDir;
    writeFile(caseDir.file("table.txt"), c.table);
    const ProcessResult r = makeMatrix(caseDir.file("table.txt"), caseDir.file("m.h5"), c.options);
    EXPECT_EQ(r.exitStatus, 1) << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("table '" + caseDir.file("table.txt") + "'"), std::string::npos) << r.err;
    // Neither the matrix nor a temporary file may remain beside the table.
    EXPECT_EQ(caseDir.entries(), std::vector<std::string>{"table.txt"});
  }
}

TEST_F(MakeMatrixTest, AnExistingMatrixStaysWhenTheTableIsBad) {
  writeFile(dir.file("good.tsv"), "barcode\tx\ty\nACGT\t0\t0\n");
  ASSERT_EQ(makeMatrix(dir.file("good.tsv"), dir.file("m.h5")).exitStatus, 0);
  const std::string before = readFile(dir.file("m.h5"));
  // The repeated row is identical to the first, barcode included, and is still refused as a
  // position listed twice.
  writeFile(dir.file("bad.tsv"), "barcode\tx\ty\nACGT\t0\t0\nACGT\t0\t0\n");
  EXPECT_EQ(makeMatrix(dir.file("bad.tsv"), dir.file("m.h5")).exitStatus, 1);
  EXPECT_EQ(readFile(dir.file("m.h5")), before);
  // The table is never written over.
  const ProcessResult onto = makeMatrix(dir.file("good.tsv"), dir.file("good.tsv"));
  EXPECT_EQ(onto.exitStatus, 1) << describe(onto);
  EXPECT_EQ(readFile(dir.file("good.tsv")), "barcode\tx\ty\nACGT\t0\t0\n");
}

}  // namespace
