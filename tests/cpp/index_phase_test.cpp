/*
 * Writes small HDF5 matrices into a temporary directory and checks what loading them yields: the
 * position index, the console text, or the error. Matrices that should load go through load,
 * unusable ones through loadFailure, and both give loadBarcodeMatrix a string stream so the
 * printed lines can be compared exactly. The expected lookups follow from a cell's place in the
 * written list, with x varying fastest.
 */
#include "demux/index_phase.h"

#include "demux/barcode_codec.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "test_support.h"

using namespace testing_support;

namespace {

struct Loaded {
  std::unique_ptr<BarcodeMatrix> matrix;
  std::string console;
};

Loaded load(const std::string& path) {
  std::ostringstream console;
  Loaded loaded;
  loaded.matrix = loadBarcodeMatrix(console, path.c_str());
  loaded.console = console.str();
  return loaded;
}

// Runs the phase expecting a failure; returns its message and what was printed.
std::pair<std::string, std::string> loadFailure(const std::string& path) {
  // Declared outside the try so that text printed before the throw is still there in the handler.
  std::ostringstream console;
  try {
    loadBarcodeMatrix(console, path.c_str());
  } catch (const std::runtime_error& e) {
    return {e.what(), console.str()};
  }
  // ADD_FAILURE does not stop the test, so the caller goes on with two empty strings.
  ADD_FAILURE() << "no error for " << path;
  return {};
}

std::string prefix(const std::string& path) {
  return "cannot read barcode-position matrix '" + path + "': ";
}

TEST(IndexPhase, TwoByThreeLayout) {
  TempDir dir;
  const std::string path = dir.file("m.h5");
  writeMatrix(path, {2, 3, 1}, {11, 12, 13, 14, 15, 16});
  Loaded loaded = load(path);
  EXPECT_EQ(loaded.console, "x:2 y:3 z:1\nbuilding map...\ndone!\n");
  // Cell k lies at x = k % 2, y = k / 2 and packs to x * 65536 + y: code 14 is cell 3, so x 1, y 1
  // and 65537.
  const std::pair<uint32_t, uint32_t> expected[] = {{11, 0},  {12, 65536}, {13, 1},
                                                     {14, 65537}, {15, 2}, {16, 65538}};
  for (auto [code, packed] : expected) {
    // 99 is none of the expected positions, so a lookup that leaves value unwritten is noticed.
    uint32_t value = 99;
    ASSERT_TRUE(loaded.matrix->index.lookup(code, &value)) << code;
    EXPECT_EQ(value, packed) << code;
  }
  EXPECT_EQ(loaded.matrix->index.size(), 6u);
}

TEST(IndexPhase, DuplicatesAndZeroCells) {
  TempDir dir;
  const std::string path = dir.file("m.h5");
  // Code 9 is in cell 2 alone, x 0 and y 1, so it packs to 1. Code 7 is in cells 1, 4 and 5 and
  // stays one ambiguous key; the zeros add none.
  writeMatrix(path, {2, 3, 1}, {0, 7, 9, 0, 7, 7});
  Loaded loaded = load(path);
  EXPECT_EQ(loaded.matrix->index.size(), 2u);
  uint32_t value = 0;
  ASSERT_TRUE(loaded.matrix->index.lookup(9, &value));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(loaded.matrix->index.lookup(7, &value));
  EXPECT_EQ(value, PositionIndex::kAmbiguous);
}

TEST(IndexPhase, CellsConvertedFromOtherIntegerTypes) {
  TempDir dir;
  const std::string path = dir.file("m.h5");
  // Stored as big-endian 64-bit integers, so loading must convert width and byte order; 70000 also
  // needs more than 16 bits.
  writeMatrix(path, {3, 1, 1}, {0, 5, 70000}, "bpMatrix_1", H5::PredType::STD_U64BE);
  Loaded loaded = load(path);
  uint32_t value = 0;
  ASSERT_TRUE(loaded.matrix->index.lookup(70000, &value));
  EXPECT_EQ(value, CoordPairToInt(2, 0));
}

TEST(IndexPhase, AllZeroAndEmptyExtent) {
  TempDir dir;
  writeMatrix(dir.file("zero.h5"), {2, 2, 1}, {0, 0, 0, 0});
  EXPECT_EQ(load(dir.file("zero.h5")).matrix->index.size(), 0u);

  writeMatrix(dir.file("empty.h5"), {4, 0, 1}, {});
  Loaded empty = load(dir.file("empty.h5"));
  EXPECT_EQ(empty.console, "x:4 y:0 z:1\nbuilding map...\ndone!\n");
  uint32_t value;
  EXPECT_FALSE(empty.matrix->index.lookup(1, &value));
}

TEST(IndexPhase, UnusableMatricesFailWithTheirReason) {
  TempDir dir;
  writeMatrix(dir.file("rank2.h5"), {2, 3}, {1, 2, 3, 4, 5, 6});
  writeMatrix(dir.file("other.h5"), {1, 1, 1}, {1}, "somethingElse");
  writeFile(dir.file("text.h5"), "this is not HDF5\n");
  writeMatrix(dir.file("wide.h5"), {65537, 1, 1}, {});
  // Neither extent is too large alone; their product, 90000, is.
  writeMatrix(dir.file("tall.h5"), {1, 300, 300}, {});
  writeMatrix(dir.file("fits.h5"), {65536, 1, 1}, {});
  {
    // The block closes the HDF5 handles before the phase opens this file.
    H5::H5File file(dir.file("strings.h5"), H5F_ACC_TRUNC);
    hsize_t dims[3] = {1, 1, 1};
    H5::StrType type(H5::PredType::C_S1, 8);
    H5::DataSet set = file.createDataSet("bpMatrix_1", type, H5::DataSpace(3, dims));
    set.write("ACGTACG", type);
  }
  const struct {
    std::string file;
    std::string reason;
    std::string printed;
  } cases[] = {
      {"missing.h5", "No such file or directory", ""},
      {"text.h5", "not an HDF5 file or not readable", ""},
      {"other.h5", "no dataset 'bpMatrix_1'", ""},
      {"rank2.h5", "dataset 'bpMatrix_1' has rank 2, expected 3", ""},
      {"wide.h5", "x extent 65537 is above 65536", ""},
      {"tall.h5", "y range 300 x 300 is above 65536", ""},
      {"strings.h5", "cells cannot be read as unsigned 32-bit integers", "x:1 y:1 z:1\n"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The row without a file name loads the directory itself.
    const std::string path = c.file.empty() ? dir.path() : dir.file(c.file);
    auto [message, printed] = loadFailure(path);
    const std::string expected = prefix(path) + (c.file.empty() ? "Is a directory" : c.reason);
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    EXPECT_EQ(printed, c.printed) << c.file;
  }
  // 65536 is the largest accepted x extent, one below the failing wide.h5.
  EXPECT_EQ(load(dir.file("fits.h5")).matrix->index.size(), 0u);
}

}  // namespace
