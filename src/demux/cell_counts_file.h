// The cell-counts file: a run's exact reads per chip cell stored once (by
// `tessel cell-counts`, from a sample's lanes or from each of its chunks and
// then added up), for every demux job of the sample to map read-only, so the
// posterior rule weighs every pair by the same whole-run counts.
//
// Layout (every number in the machine's byte order; a file from a machine of
// the other order is refused):
//   0     magic "TESSELCC"              8   format version (4 bytes)
//   12    header bytes (4096: where the counts start)
//   16    matrix extents x, y, z (4 bytes each)
//   28    barcode segment start, length (4 bytes each, signed)
//   36    zero (4)
//   40    cells  48 the index's keys (distinct codes)  56 read pairs counted
//   64    exact reads counted (8 bytes each)
//   72    CRC-32 of the counts' bytes    76 byte-order mark 0x01020304
//   80    file size in bytes (8)         88 CRC-32 of bytes 0-87; zeros up to 4096
//   4096  one 32-bit count per cell, in the matrix's cell order
// Format version 2 adds the molecules of the exact reads (demux/molecule_set.h):
//   92    tag (UMI) segment start, length (4 bytes each, signed; length 0:
//         no molecules were gathered)
//   100   zero (4)                       104 molecules (8)
//   112   where the molecules start (8; the counts' end rounded up to 8)
//   120   CRC-32 of the molecules' bytes 124 CRC-32 of bytes 92-123
//   ...   the molecules' sorted 64-bit keys; the file size at 80 covers them
// A version-1 file is read as counts alone (no molecules).
// The extents, the key count and the barcode segment say which chip and
// which cut of read 1 the counts belong to; a run refuses counts made for
// another, and molecules gathered from another tag segment. The file is
// checked whole when opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "demux/cell_counts.h"
#include "demux/mapped_file.h"
#include "demux/molecule_set.h"
#include "demux/part_runner.h"
#include "demux/segment.h"

// What a cell-counts file was counted for.
struct CountedChip {
  uint32_t dims[3] = {0, 0, 0};
  uint64_t keys = 0;  // distinct codes of the chip's index
  Segment barcode;
  Segment tag;  // the UMI the molecules were cut from; length 0: none gathered
};

constexpr uint32_t kCellCountsFileVersion = 2;

class AtomicOutput;

// Writes `counts` of `chip` (with `counts.molecules` when set) to `out` and
// commits it. Throws std::runtime_error "cannot write <what> '<path>': <reason>".
void writeCellCountsFile(AtomicOutput& out, const CellCounts& counts, const CountedChip& chip,
                         const PartRunner& runParts);

class CellCountsFile {
 public:
  // Maps and checks the file. Throws std::runtime_error "cannot use
  // cell-counts file '<path>': <reason>" for a file that cannot be opened,
  // is not a regular file, is cut short, has another magic number, byte
  // order or version, a header that contradicts itself or the file's size,
  // or a checksum that does not match.
  static std::unique_ptr<CellCountsFile> open(const std::string& path, const PartRunner& runParts);
  ~CellCountsFile();
  CellCountsFile(const CellCountsFile&) = delete;
  CellCountsFile& operator=(const CellCountsFile&) = delete;

  // The counts; their `molecules` point into this file when it holds them.
  const CellCounts& counts() const { return counts_; }
  bool hasMolecules() const { return counts_.molecules != nullptr; }
  const CountedChip& chip() const { return chip_; }
  const std::string& path() const { return path_; }

  // Throws std::runtime_error "cell-counts file '<path>' was counted for
  // <what it was counted for>, <whose> is <other>" unless `other` matches.
  void requireFor(const CountedChip& other, const std::string& whose) const;
  // Throws std::runtime_error naming the file when its molecules were cut
  // from another tag segment than `tag`.
  void requireTag(Segment tag, const std::string& whose) const;

 private:
  CellCountsFile() = default;
  [[noreturn]] void fail(const std::string& reason) const;

  std::string path_;
  MappedFile mapped_;
  CountedChip chip_;
  CellCounts counts_ = CellCounts(0, 0);
  MoleculeSet molecules_;
};

// "x x y x z cells, K distinct codes, barcode START:LENGTH".
std::string describeCountedChip(const CountedChip& chip);
