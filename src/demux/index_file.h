// The index file: a chip's PositionIndex stored once, for runs to map
// read-only and share through the page cache.
//
// Layout (every number in the machine's byte order; a file from a machine of
// the other order is refused):
//   0     magic "TESSELIX"              8   format version (4 bytes)
//   12    header bytes (4096: where the table starts)
//   16    matrix extents x, y, z (4 bytes each)
//   28    fingerprint of the barcode hash (see PositionIndex)
//   32    cells   40 home slots   48 slots   56 keys (8 bytes each)
//   64    CRC-32 of the matrix's cells (4 bytes each, in cell order)
//   68    CRC-32 of the table's bytes
//   72    file size in bytes (8)  80 byte-order mark 0x01020304
//   84    CRC-32 of bytes 0-83
//   88    what reading the matrix as unsigned 32-bit integers did (see
//         MatrixConversion): cells changed (8), cells beyond the type's
//         exact whole numbers (8), the type's exact bits (4), whether the
//         type was converted (4), its name (64, zero-padded)
//   176   CRC-32 of bytes 88-175; zeros up to byte 4096
//   4096  the table: `slots` slots of 8 bytes (PositionIndex::Table)
// The CRCs are zlib's CRC-32. The file is checked whole when opened (the
// table's CRC is computed over every byte), so a damaged or cut file is
// refused before any lookup; the checks never read past the file's end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "demux/mapped_file.h"
#include "demux/matrix_reading.h"
#include "demux/part_runner.h"
#include "demux/position_index.h"

// What an index was built from.
struct IndexedMatrix {
  uint32_t dims[3] = {0, 0, 0};  // the dataset's extents, x first
  uint64_t cells = 0;            // their product
  uint32_t cellsChecksum = 0;    // CRC-32 of the cells' bytes
  // What reading its cells did to them, for the runs that map the index to
  // report (the type's name at most 63 bytes).
  MatrixConversion conversion;
};

constexpr uint32_t kIndexFileVersion = 2;
constexpr uint64_t kIndexHeaderBytes = 4096;

// The CRC-32 of `bytes` bytes, computed in parts of 32 MiB run by `runParts`
// and combined: the same as one crc32() over them.
uint32_t checksumInParts(const void* data, uint64_t bytes, const PartRunner& runParts);

// The header of an index file for `index` built from `matrix` (its first
// kIndexHeaderBytes bytes), the table's CRC computed by `runParts`.
std::string indexFileHeader(const PositionIndex& index, const IndexedMatrix& matrix,
                            const PartRunner& runParts);

class AtomicOutput;

// Writes the index file of `index` built from `matrix` to `out` and commits
// it, the table's checksum and its writing split into parts run by
// `runParts`. Throws std::runtime_error "cannot write <what> '<path>':
// <reason>" (AtomicOutput's); a failed write leaves no file behind.
void writeIndexFile(AtomicOutput& out, const PositionIndex& index, const IndexedMatrix& matrix,
                    const PartRunner& runParts);

// An index file opened, checked and mapped read-only.
class IndexFile {
 public:
  // Maps and checks the file at `path`, the table's checksum computed by
  // `runParts`. Throws std::runtime_error "cannot use index file '<path>':
  // <reason>" for a file that cannot be opened or mapped, a directory or
  // other non-regular file, an empty or cut file, a wrong magic number,
  // another byte order, another format version or barcode hash, a header
  // that contradicts itself or the file's size, and a checksum mismatch.
  static std::unique_ptr<IndexFile> open(const std::string& path, const PartRunner& runParts);
  // The same checks on `size` bytes in memory (aligned to 64 bytes), which
  // must outlive the result; messages name `path`.
  static std::unique_ptr<IndexFile> inMemory(const void* data, uint64_t size, const std::string& path,
                                             const PartRunner& runParts);
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // A view of the mapped table: lookups read the file's pages in place.
  const PositionIndex& index() const { return index_; }
  const IndexedMatrix& matrix() const { return matrix_; }
  const std::string& path() const { return path_; }
  uint64_t fileBytes() const { return size_; }

  // Throws std::runtime_error "index file '<path>' was built from another
  // matrix than '<matrixPath>' (<what differs>)" unless `other` is the
  // matrix the index was built from.
  void requireBuiltFrom(const IndexedMatrix& other, const std::string& matrixPath) const;

 private:
  IndexFile() = default;
  void check(const PartRunner& runParts);
  [[noreturn]] void fail(const std::string& reason) const;

  std::string path_;
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  MappedFile mapped_;  // when mapped here
  IndexedMatrix matrix_;
  PositionIndex index_;
};
