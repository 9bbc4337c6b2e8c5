// Fuzz target of the index file's loader: whatever the bytes, IndexFile
// either refuses them with a message naming the file or gives an index
// whose lookups stay inside the table (the buffer is exactly the file's
// size, so AddressSanitizer sees any read past its end); an untouched file
// of a built index gives that index's answers for every cell and for misses.
//
// Input layout:
//   [0] bit 7 set: the rest is the file itself. Clear: the file is written
//       from the index of the cells in bytes 8 on (4 bytes each), x extent
//       [1] + 1, then cut to [2]/256 of its size when [2] is not 0, and the
//       byte at offset [3] | [4] << 8 (modulo the size) XORed with [5].
//   bit 0: the header's CRC made right after the changes; bit 1: the
//   table's CRC (and then the header's) made right, so that the checks
//   behind the checksums are reached too.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "demux/barcode_codec.h"
#include "demux/index_file.h"
#include "demux/position_index.h"
#include "fuzz_support.h"

using fuzz_support::check;

namespace {

const std::string kName = "fuzz.idx";

void putCrc(std::string& image, uint64_t at, const char* from, uint64_t bytes) {
  const uint32_t crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(from), bytes));
  std::memcpy(&image[at], &crc, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string image;
  std::vector<uint32_t> cells;
  PositionIndex built;
  bool untouched = false;
  if ((mode & 0x80) != 0) {
    image.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    uint8_t head[8] = {};
    std::memcpy(head, data, size < 8 ? size : 8);
    for (size_t at = 8; at + 4 <= size; at += 4) {
      uint32_t c;
      std::memcpy(&c, data + at, 4);
      cells.push_back(c);
    }
    const uint32_t xExtent = head[1] + 1u;
    built = PositionIndex::fromCells(cells.data(), cells.size(), xExtent);
    IndexedMatrix matrix;
    matrix.dims[0] = xExtent;
    matrix.dims[1] = static_cast<uint32_t>((cells.size() + xExtent - 1) / xExtent);
    matrix.dims[2] = 1;
    matrix.cells = static_cast<uint64_t>(matrix.dims[0]) * matrix.dims[1];
    const PositionIndex::Table table = built.table();
    image = indexFileHeader(built, matrix, runPartsInOrder) +
            std::string(static_cast<const char*>(table.slots), table.slotCount * PositionIndex::kSlotBytes);
    untouched = head[2] == 0 && head[5] == 0 && (mode & 3) == 0 && matrix.dims[1] <= 65536;
    if (head[2] != 0) image.resize(image.size() * head[2] / 256);
    if (!image.empty()) image[(head[3] | head[4] << 8) % image.size()] ^= static_cast<char>(head[5]);
  }
  if ((mode & 2) != 0 && image.size() >= kIndexHeaderBytes) {
    putCrc(image, 68, image.data() + kIndexHeaderBytes, image.size() - kIndexHeaderBytes);
  }
  if ((mode & 3) != 0 && image.size() >= 88) putCrc(image, 84, image.data(), 84);

  // Exactly the file's bytes, 64-byte aligned as a mapping would be.
  void* buffer = nullptr;
  if (posix_memalign(&buffer, 64, image.empty() ? 1 : image.size()) != 0) return 0;
  std::memcpy(buffer, image.data(), image.size());
  try {
    const auto file = IndexFile::inMemory(buffer, image.size(), kName, runPartsInOrder);
    const PositionIndex& index = file->index();
    uint32_t value = 0, other = 0;
    for (uint32_t code : cells) {
      const bool found = index.lookup(code, &value);
      for (int bit = 0; bit < 32; bit += 7) index.lookup(code ^ (1u << bit), &other);
      if (untouched) {
        uint32_t want = 0;
        check(found == built.lookup(code, &want) && (!found || value == want),
              "mapped lookup of code " + std::to_string(code));
      }
    }
    for (uint32_t code : {0u, 1u, 0xFFFFFFFFu, 0x80000000u}) index.lookup(code, &other);
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    check(!untouched, "an untouched file was refused: " + message);
    check(message.rfind("cannot use index file '" + kName + "': ", 0) == 0, "message: " + message);
  }
  std::free(buffer);
  return 0;
}
