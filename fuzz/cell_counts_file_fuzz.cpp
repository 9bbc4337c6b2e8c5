// Fuzz target of the cell-counts file's reader, its molecules' section most
// of all: whatever the bytes, CellCountsFile either refuses them with a
// message naming the file or gives counts and molecules whose reads stay
// inside the file; an untouched file written from counts and molecules gives
// them back.
//
// Input layout:
//   [0] bit 7 set: the rest is the file itself. Clear: the file is written
//       (by the program's writer) for a chip of ([1] % 16 + 1) x ([2] % 16 +
//       1) cells, counts from the bytes 8 on (one byte a cell, repeating),
//       and with bit 2 molecules: the 8-byte words after the counts' bytes
//       (folded into the chip's cells), tag 10:6. Then cut to [3]/256 of its
//       size when [3] is not 0, and the byte at offset [4] | [5] << 8
//       (modulo the size) XORed with [6].
//   bit 0: the header's CRCs made right after the changes; bit 1: the
//   molecules' CRC (and then the header's) made right, so that the checks
//   behind the checksums (sizes, order of the keys) are reached too.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "demux/atomic_output.h"
#include "demux/cell_counts.h"
#include "demux/cell_counts_file.h"
#include "demux/index_phase.h"
#include "demux/molecule_set.h"
#include "fuzz_support.h"

using fuzz_support::check;

namespace {

void putCrc(std::string& image, uint64_t at, const char* from, uint64_t bytes) {
  const uint32_t crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(from), bytes));
  std::memcpy(&image[at], &crc, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string path = fuzz_support::scratchDirectory() + "/fuzz.counts";
  const uint8_t mode = data[0];
  std::string image;
  bool untouched = false;
  std::vector<uint32_t> counts;
  std::vector<uint64_t> keys;
  if ((mode & 0x80) != 0) {
    image.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    uint8_t head[8] = {};
    std::memcpy(head, data, size < 8 ? size : 8);
    const uint32_t x = head[1] % 16 + 1, y = head[2] % 16 + 1;
    const uint64_t cells = uint64_t{x} * y;
    CellCounts built(cells, x);
    for (uint64_t k = 0; k < cells; ++k) {
      built.data()[k] = size > 8 ? data[8 + k % (size - 8)] : 0;
      built.exactReads += built.data()[k];
    }
    built.pairsRead = built.exactReads + 7;
    counts.assign(built.counts(), built.counts() + cells);
    CountedChip chip;
    chip.dims[0] = x;
    chip.dims[1] = y;
    chip.dims[2] = 1;
    chip.keys = cells;
    chip.barcode = {0, 10};
    MoleculeSet molecules;
    if ((mode & 4) != 0) {
      chip.tag = {10, 6};
      for (size_t at = 8 + cells; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        keys.push_back(MoleculeSet::key((word >> 32) % cells, static_cast<uint32_t>(word) & 0xFFF));
      }
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      molecules = MoleculeSet(keys);
      built.molecules = &molecules;
    }
    {
      AtomicOutput out("cell-counts file", path.c_str());
      writeCellCountsFile(out, built, chip, runPartsInOrder);
    }
    image = fuzz_support::readFile(path);
    untouched = head[3] == 0 && head[6] == 0 && (mode & 3) == 0;
    if (head[3] != 0) image.resize(image.size() * head[3] / 256);
    if (!image.empty()) image[(head[4] | head[5] << 8) % image.size()] ^= static_cast<char>(head[6]);
  }
  if ((mode & 2) != 0 && image.size() >= 128) {
    uint64_t at = 0, n = 0;
    std::memcpy(&at, &image[112], 8);
    std::memcpy(&n, &image[104], 8);
    if (at <= image.size() && n <= (image.size() - at) / 8) putCrc(image, 120, image.data() + at, n * 8);
  }
  if ((mode & 3) != 0 && image.size() >= 128) {
    putCrc(image, 124, image.data() + 92, 32);
    putCrc(image, 88, image.data(), 88);
  }
  fuzz_support::writeFile(path, image);
  try {
    const auto file = CellCountsFile::open(path, runPartsInOrder);
    const CellCounts& c = file->counts();
    uint64_t sum = 0;
    for (uint64_t k = 0; k < c.cells(); ++k) sum += c.counts()[k];
    if (const MoleculeSet* m = c.molecules) {
      check(MoleculeSet::sortedUnique(m->keys(), m->size()), "accepted molecules out of order");
      for (uint64_t i = 0; i < m->size(); ++i) check(m->contains(m->keys()[i]), "a held key not found");
      for (const uint64_t probe : {uint64_t{0}, ~uint64_t{0}, uint64_t{1} << 32}) (void)m->contains(probe);
    }
    if (untouched) {
      check(std::vector<uint32_t>(c.counts(), c.counts() + c.cells()) == counts, "counts changed");
      const std::vector<uint64_t> got =
          c.molecules == nullptr ? std::vector<uint64_t>() : std::vector<uint64_t>(c.molecules->keys(), c.molecules->keys() + c.molecules->size());
      check(got == keys, "molecules changed");
      check(((mode & 4) != 0) == file->hasMolecules(), "molecules lost or invented");
    }
    (void)sum;
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    check(!untouched, "an untouched file was refused: " + message);
    check(message.rfind("cannot use cell-counts file '" + path + "': ", 0) == 0, "message: " + message);
  }
  return 0;
}
