// The list of cells hit over many cells (the table doubles several times,
// with records of a cell before and after each doubling), barcodes of 1 and
// 16 bases (the longest, codes up to 2^32 - 1): gzip readers get one row per
// cell, its count and position, sorted by barcode; a file that cannot be
// written fails with its name.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "alignment_support.h"
#include "formats/cell_barcode.h"
#include "formats/cell_list.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

TEST(CellListTest, OneRowPerCellSortedByBarcode) {
  TempDir dir;
  struct Case {
    size_t length;
    uint32_t codes;  // distinct codes below this bound
    int records;
  };
  for (const Case& c : {Case{16, 0xFFFFFFFFu, 60000}, Case{1, 4, 50}, Case{10, 1u << 20, 20000}}) {
    std::mt19937 random(static_cast<unsigned>(c.length));
    CellList list(c.length, 3);
    // By barcode: position and records.
    std::map<std::string, std::pair<uint32_t, uint64_t>> want;
    for (int i = 0; i < c.records; ++i) {
      // Half the records on a small set of cells, seen again after every doubling.
      const uint32_t code = i % 2 == 0 ? 1 + static_cast<uint32_t>(random() % 50) % (c.codes - 1)
                                       : 1 + static_cast<uint32_t>(random()) % (c.codes - 1);
      const uint32_t position = code * 2654435761u;  // a position per code
      list.add(code, position);
      auto& cell = want[cellBarcode(code, c.length)];
      cell.first = position;
      ++cell.second;
    }
    EXPECT_EQ(list.cells(), want.size());
    const std::string path = dir.file("cells.tsv.gz");
    list.write(path);
    std::string text = "barcode\tx\ty\treads\n";
    for (const auto& [barcode, cell] : want) {
      text += barcode + "\t" + std::to_string((cell.first >> 16) / 3) + "\t" +
              std::to_string((cell.first & 0xFFFF) / 3) + "\t" + std::to_string(cell.second) + "\n";
    }
    EXPECT_EQ(shell("zcat " + shellQuote(path)).out, text) << c.length << " bases";
  }
  CellList list(4, 1);
  list.add(5, 7);
  try {
    list.write(dir.file("no/such/cells.tsv.gz"));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot open barcodes file '" + dir.file("no/such/cells.tsv.gz") + "': No such file or directory");
  }
}

}  // namespace
