// The index file: written from a built index and mapped back, its lookups
// equal the built index's for every cell and for misses; its table is the
// built table byte for byte; and the loader's table of bad files, each
// refused with a message naming the file and what is wrong with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "demux/atomic_output.h"
#include "demux/index_file.h"
#include "demux/index_phase.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// The matrix's index built as `tessel index` builds it, and the file written.
struct Built {
  std::unique_ptr<BarcodeMatrix> matrix;
  IndexedMatrix indexed;
  PositionIndex index;
};

// The checksum has to be taken while `cells` still holds the data, because fromCells takes the
// buffer over by move. The index and the checksum therefore come from one and the same reading of
// the matrix.
Built buildIndexFile(const std::string& matrixPath, const std::string& indexPath) {
  Built b;
  b.matrix = openBarcodeMatrix(matrixPath.c_str());
  // Widened before multiplying, so that the product of the two extents is computed in 64 bits.
  const uint64_t count = static_cast<uint64_t>(b.matrix->xExtent) * b.matrix->yExtent;
  PositionIndex::CellBuffer cells(count);
  readMatrixCells(*b.matrix, cells);
  b.indexed = indexedMatrixOf(*b.matrix, checksumInParts(cells.data(), count * 4, runPartsInOrder));
  b.index = PositionIndex::fromCells(std::move(cells), b.matrix->xExtent);
  AtomicOutput out("index file", indexPath.c_str());
  writeIndexFile(out, b.index, b.indexed, runPartsInOrder);
  return b;
}

// The same seed gives the same cells on each platform, since the sequence of std::mt19937 is fixed
// by the C++ standard.
std::vector<uint32_t> randomCells(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> cells(n);
  // About one cell in 16 becomes 0; the others take a second draw as their code.
  for (size_t k = 0; k < n; ++k) cells[k] = rng() % 16 == 0 ? 0 : static_cast<uint32_t>(rng());
  // k / 2 is below k, so a copy takes a value that is already final: cell 5 repeats cell 2, cell
  // 66 repeats cell 33.
  for (size_t k = 5; k < n; k += 61) cells[k] = cells[k / 2];  // repeated codes: ambiguous
  return cells;
}

class IndexFileTest : public ::testing::Test {
 protected:
  // Each step needs the one before: the matrix file is the input of the index build, and `bytes`
  // is read once buildIndexFile has returned and its AtomicOutput is gone.
  void SetUp() override {
    cells = randomCells(60 * 50 * 3, 3);
    writeMatrix(dir.file("m.h5"), {60, 50, 3}, cells);
    built = buildIndexFile(dir.file("m.h5"), dir.file("m.idx"));
    bytes = readFile(dir.file("m.idx"));
  }

  // The message of opening `content` written as a file.
  std::string refusal(const std::string& content) {
    const std::string path = dir.file("bad.idx");
    writeFile(path, content);
    return catchError([&] { IndexFile::open(path, runPartsInOrder); }).message;
  }

  // The file with `header` patched at `at` and its header CRC made right.
  std::string patched(uint64_t at, const std::string& with) {
    // The replacement keeps the length, so later offsets stay valid. The CRC covers bytes 0 to 83
    // and is stored at 84 in the machine's byte order. Patching a field below 84 without renewing
    // it would leave a header checksum mismatch beside the fault under test; patches at 96 or 200
    // lie outside its range and leave it unchanged.
    std::string b = bytes;
    b.replace(at, with.size(), with);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), 84));
    b.replace(84, 4, std::string(reinterpret_cast<const char*>(&crc), 4));
    return b;
  }

  TempDir dir;
  std::vector<uint32_t> cells;
  Built built;
  // The intact index file, from which the damaged variants are derived; patched() starts from
  // whatever it holds at the time of the call.
  std::string bytes;
};

// The four bytes of `v` in the machine's byte order, with the length given so that zero bytes are
// kept.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST_F(IndexFileTest, MappedLookupsEqualTheBuiltIndex) {
  const auto file = IndexFile::open(dir.file("m.idx"), runPartsInOrder);
  const PositionIndex& mapped = file->index();
  EXPECT_TRUE(mapped.isView());
  EXPECT_EQ(mapped.size(), built.index.size());
  EXPECT_EQ(file->matrix().dims[0], 60u);
  EXPECT_EQ(file->matrix().dims[1], 50u);
  EXPECT_EQ(file->matrix().dims[2], 3u);
  EXPECT_EQ(file->matrix().cells, cells.size());
  // The table as stored is the built table.
  const PositionIndex::Table a = mapped.table(), b = built.index.table();
  // Must stop the test on a mismatch, as the memcmp below uses a's slot count for both tables.
  ASSERT_EQ(a.slotCount, b.slotCount);
  EXPECT_EQ(a.homeSlots, b.homeSlots);
  EXPECT_EQ(std::memcmp(a.slots, b.slots, a.slotCount * PositionIndex::kSlotBytes), 0);
  // Every cell's code, its single-bit variants and random codes.
  std::vector<uint32_t> codes = {0, 1, 0xFFFFFFFFu};
  std::mt19937 rng(9);
  for (uint32_t c : cells) {
    codes.push_back(c);
    // Near misses: one of the 32 bits is inverted. The unsigned 1 keeps a shift by 31 well
    // defined.
    codes.push_back(c ^ (1u << (rng() % 32)));
  }
  for (int i = 0; i < 20000; ++i) codes.push_back(static_cast<uint32_t>(rng()));
  size_t hits = 0;
  for (uint32_t code : codes) {
    uint32_t want = 0, got = 0;
    const bool found = built.index.lookup(code, &want);
    ASSERT_EQ(mapped.lookup(code, &got), found) << code;
    // The positions are compared for hits alone; after a miss the test asks nothing of the output
    // value.
    if (found) ASSERT_EQ(got, want) << code;
    hits += found;
  }
  // Guards against a vacuous pass in which both indexes miss everything: with 9000 cells, more
  // than 4500 of the 38003 lookups must hit.
  EXPECT_GT(hits, cells.size() / 2);
  // A view lies over a table it does not own, so adding a cell to it has to throw.
  EXPECT_THROW(PositionIndex::view(a).addCell(5, 5), std::logic_error);
}

TEST_F(IndexFileTest, ItsMatrixMatchesAnotherDoesNot) {
  const auto file = IndexFile::open(dir.file("m.idx"), runPartsInOrder);
  auto matrixOf = [](const std::string& path) {
    std::unique_ptr<BarcodeMatrix> m = openBarcodeMatrix(path.c_str());
    return indexedMatrixOf(*m, matrixCellsChecksum(*m));
  };
  // The CRC read in slabs is the one of the cells read whole.
  EXPECT_EQ(matrixOf(dir.file("m.h5")).cellsChecksum, built.indexed.cellsChecksum);
  // Passes by not throwing; an exception here would fail the test.
  file->requireBuiltFrom(matrixOf(dir.file("m.h5")), dir.file("m.h5"));

  std::vector<uint32_t> other = cells;
  // One bit in one cell: the extents stay equal, so the cells' checksum has to reveal the
  // difference.
  other[4321] ^= 1;
  writeMatrix(dir.file("other.h5"), {60, 50, 3}, other);
  // The same 9000 values in the same order under swapped extents, so the message must name the
  // extents and not the cells.
  writeMatrix(dir.file("shape.h5"), {50, 60, 3}, cells);
  const std::string prefix = "index file '" + dir.file("m.idx") + "' was built from another matrix than '";
  EXPECT_EQ(catchError([&] { file->requireBuiltFrom(matrixOf(dir.file("other.h5")), dir.file("other.h5")); }).message,
            prefix + dir.file("other.h5") + "' (the same extents, other cells)");
  EXPECT_EQ(catchError([&] { file->requireBuiltFrom(matrixOf(dir.file("shape.h5")), dir.file("shape.h5")); }).message,
            prefix + dir.file("shape.h5") + "' (extents 50 x 60 x 3, the index's 60 x 50 x 3)");
}

TEST_F(IndexFileTest, BadFilesAreRefusedNamingTheFile) {
  const uint64_t size = bytes.size();
  std::string flippedTable = bytes;
  // Byte 801 of the table changes while the table CRC in the header stays as written.
  flippedTable[kIndexHeaderBytes + 8 * 100 + 1] ^= 0x10;
  std::string flippedHeader = bytes;
  flippedHeader[40] ^= 1;  // home slots, the header CRC not made right
  // `reason` need only occur somewhere in the message. The wrong magic case leaves the header CRC
  // stale and still expects the magic to be named, so the loader must check the magic before that
  // CRC.
  struct Case {
    const char* what;
    std::string content;
    std::string reason;
  } cases[] = {
      {"empty file", "", "the file is empty"},
      {"wrong magic", "TESSELIY" + bytes.substr(8), "not a Tessel index file"},
      {"another format", std::string("\x89HDF\r\n\x1a\n") + std::string(100, '\0'), "not a Tessel index file"},
      {"other version", patched(8, u32(kIndexFileVersion + 1)), "format version " + std::to_string(kIndexFileVersion + 1) + ", this tessel reads version " +
                                                                    std::to_string(kIndexFileVersion)},
      {"other byte order", patched(80, u32(0x04030201u)), "the other byte order"},
      {"other hash", patched(28, u32(PositionIndex::hashFingerprint() ^ 1)), "another barcode hash"},
      {"cut in the magic", bytes.substr(0, 5), "cut short: 5 bytes, shorter than its header"},
      {"cut in the header fields", bytes.substr(0, 60), "cut short: 60 bytes"},
      {"cut in the matrix's conversion", bytes.substr(0, 88), "cut short: 88 bytes, shorter than its header"},
      {"cut after the header fields", bytes.substr(0, 180), "cut short: 180 of its " + std::to_string(size)},
      {"conversion checksum mismatch", patched(96, u32(1)), "checksum mismatch of the matrix's conversion"},
      {"cut at the table's start", bytes.substr(0, kIndexHeaderBytes), "cut short: 4096 of its"},
      {"cut in the table", bytes.substr(0, kIndexHeaderBytes + 8 * 33 + 3), "cut short"},
      {"cut by its last byte", bytes.substr(0, size - 1), "cut short: " + std::to_string(size - 1) + " of its"},
      {"longer than written", bytes + std::string(8, '\0'), "8 bytes beyond its end"},
      {"table checksum mismatch", flippedTable, "the table is damaged (checksum mismatch)"},
      {"header checksum mismatch", flippedHeader, "the header is damaged (checksum mismatch)"},
      {"sizes that do not add up", patched(48, std::string("\x01\0\0\0\0\0\0\0", 8)), "sizes do not add up"},
      {"impossible extents", patched(16, u32(70000)), "matrix extents are impossible"},
      {"a byte after the fields", patched(200, "x"), "bytes after its fields are not zero"},
  };
  const std::string prefix = "cannot use index file '" + dir.file("bad.idx") + "': ";
  for (const Case& c : cases) {
    const std::string message = refusal(c.content);
    // rfind from position 0 matches at the very start or not at all, which makes this a test for
    // the prefix.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << c.what << ": " << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
  }
  // A table whose CRC is right but whose last search window is not empty
  // (a file made by hand) is refused before any lookup.
  std::string unsafe = bytes;
  // Sets the first of the table's last eight bytes. Both checksums are then renewed, or the loader
  // could stop at a mismatch before it looks at the window.
  unsafe[size - 8] = 1;
  const uint32_t tableCrc = static_cast<uint32_t>(crc32(
      0, reinterpret_cast<const Bytef*>(unsafe.data() + kIndexHeaderBytes), static_cast<uInt>(size - kIndexHeaderBytes)));
  // The table CRC sits at byte 68, inside the 84 bytes the header CRC covers, so changing it makes
  // the header CRC stale as well.
  unsafe.replace(68, 4, u32(tableCrc));
  bytes = unsafe;
  // The file already begins with "T", so this patch alters no field and serves to renew the header
  // CRC.
  EXPECT_NE(refusal(patched(0, "T")).find("the last search window is not empty"), std::string::npos);

  EXPECT_EQ(catchError([&] { IndexFile::open(dir.path(), runPartsInOrder); }).message,
            "cannot use index file '" + dir.path() + "': Is a directory");
  EXPECT_EQ(catchError([&] { IndexFile::open(dir.file("none.idx"), runPartsInOrder); }).message,
            "cannot use index file '" + dir.file("none.idx") + "': No such file or directory");
}

TEST(IndexFileChecksum, PartsCombineToTheWholeCrc) {
  // Two parts of 32 MiB and a piece of a third.
  std::vector<unsigned char> data((65u << 20) + 12345);
  std::mt19937 rng(1);
  // Whole words only: the size leaves a remainder of 1 when divided by 4, so the last byte stays
  // zero.
  for (size_t i = 0; i + 4 <= data.size(); i += 4) {
    const uint32_t r = rng();
    std::memcpy(&data[i], &r, 4);
  }
  // The reference value, computed by zlib in one pass; crc32_z takes its length as a size_t.
  const uint32_t whole = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
  EXPECT_EQ(checksumInParts(data.data(), data.size(), runPartsInOrder), whole);
  // In reverse order too.
  const PartRunner reverse = [](size_t parts, const std::function<void(size_t)>& work) {
    // Counts down without wrapping: three parts run as 2, 1, 0, and zero parts run nothing. The
    // result must depend on each part's number, not on the order in which parts finish.
    for (size_t p = parts; p-- > 0;) work(p);
  };
  EXPECT_EQ(checksumInParts(data.data(), data.size(), reverse), whole);
}

}  // namespace
