// The chip source of a run: the matrix (or index file) opened once, so its
// shape before the run, its index phase and its stats come from one file,
// even when another file takes its name meanwhile; a file that cannot be
// opened fails in the index phase, with the library's message.
#include <H5Cpp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cli/run_index.h"
#include "demux/atomic_output.h"
#include "demux/index_file.h"
#include "run/chip_source.h"
#include "stats/stats_record.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Cells of a 4 x 3 x 1 chip, each with its own code: code c + 1 at cell c
// (plus `shift`).
std::vector<uint32_t> distinctCells(uint32_t shift) {
  std::vector<uint32_t> cells(12);
  for (uint32_t c = 0; c < cells.size(); ++c) cells[c] = c + 1 + shift;
  return cells;
}

// Replaces the file at `path` by a new matrix, as a writer renaming its
// finished file into place would.
void replaceMatrix(const TempDir& dir, const std::string& path, const std::vector<uint32_t>& cells) {
  const std::string next = dir.file("next.h5");
  writeMatrix(next, {4, 3, 1}, cells);
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
}

TEST(ChipSourceTest, TheRunReadsTheMatrixItOpened) {
  TempDir dir;
  const std::string matrix = dir.file("m.h5");
  writeMatrix(matrix, {4, 3, 1}, distinctCells(0));
  ChipSource chip(matrix, "", runPartsInOrder);
  replaceMatrix(dir, matrix, distinctCells(100));
  ASSERT_TRUE(chip.extents().has_value());
  EXPECT_EQ(*chip.extents(), std::make_pair(4u, 3u));
  chip.checkCells(4);
  std::ostringstream console;
  const std::unique_ptr<BarcodeMatrix> loaded = chip.loadIndex(console, runPartsInOrder);
  EXPECT_EQ(console.str(), "x:4 y:3 z:1\nbuilding map...\ndone!\n");
  uint32_t position = 0;
  EXPECT_TRUE(loaded->index.lookup(1, &position));
  EXPECT_FALSE(loaded->index.lookup(101, &position));
}

TEST(ChipSourceTest, AnIndexFileGivesItsShapeBeforeTheRun) {
  TempDir dir;
  const std::string matrix = dir.file("m.h5");
  const std::string index = dir.file("m.idx");
  writeMatrix(matrix, {4, 3, 1}, distinctCells(0));
  {
    std::unique_ptr<BarcodeMatrix> opened = openBarcodeMatrix(matrix.c_str());
    PositionIndex::CellBuffer cells(12);
    readMatrixCells(*opened, cells);
    const uint32_t checksum = matrixCellsChecksum(*opened);
    AtomicOutput out("index file", index.c_str());
    writeIndexFile(out, PositionIndex::fromCells(std::move(cells), 4), indexedMatrixOf(*opened, checksum),
                   runPartsInOrder);
  }
  ChipSource chip("", index, runPartsInOrder);
  ASSERT_TRUE(chip.extents().has_value());
  EXPECT_EQ(*chip.extents(), std::make_pair(4u, 3u));
  std::ostringstream console;
  const std::unique_ptr<BarcodeMatrix> loaded = chip.loadIndex(console, runPartsInOrder);
  chip.warnOfIndex(*loaded, 4);
  uint32_t position = 0;
  EXPECT_TRUE(loaded->index.lookup(12, &position));
  StatsRecord stats;
  chip.stats(stats);  // matrix_cells_changed 0, no warnings: a usable chip
}

TEST(ChipSourceTest, AFileThatCannotBeOpenedFailsInTheIndexPhase) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // the messages say it; HDF5's stack would too
  TempDir dir;
  struct Case {
    std::string matrix, index, message;
  };
  const std::vector<Case> cases = {
      {dir.file("missing.h5"), "",
       "cannot read barcode-position matrix '" + dir.file("missing.h5") + "': No such file or directory"},
      {"", dir.file("missing.idx"),
       "cannot use index file '" + dir.file("missing.idx") + "': No such file or directory"},
  };
  for (const Case& c : cases) {
    ChipSource chip(c.matrix, c.index, runPartsInOrder);  // nothing thrown yet
    EXPECT_FALSE(chip.extents().has_value());
    chip.checkCells(4);
    std::ostringstream console;
    try {
      chip.loadIndex(console, runPartsInOrder);
      ADD_FAILURE() << c.message << ": nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
    EXPECT_EQ(console.str(), "");
    // The cell-counts command's index phase is the same one.
    EXPECT_THROW(loadRunIndex(console, c.matrix, c.index, runPartsInOrder), std::runtime_error);
  }
}

}  // namespace
