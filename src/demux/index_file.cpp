/*
 * Stores a position index with a description of the matrix it was built from, and opens such a
 * file so that lookups run directly on the stored table. Header and table carry separate
 * checksums; large tables are summed, and written where the output allows it, in parts that
 * runParts may work on side by side. open() and inMemory() differ in where the bytes come from and
 * then share check(), which tests the header before using its sizes and makes the view of the
 * table last. That view points into the mapping or the caller's memory, which must stay in place
 * while the index is used.
 */
#include "demux/index_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "demux/atomic_output.h"

namespace {

constexpr char kMagic[8] = {'T', 'E', 'S', 'S', 'E', 'L', 'I', 'X'};
constexpr uint32_t kByteOrderMark = 0x01020304u;
// The last field is the conversion's checksum at 176, so the fields end at 176 + 4 = 180; the rest
// of the header is zero.
constexpr uint64_t kFieldBytes = 180;     // the header's fields, the CRCs included
constexpr uint64_t kConversionAt = 88;    // the matrix's conversion, its CRC at 176
constexpr uint64_t kTypeNameBytes = 64;
constexpr uint64_t kChecksumPart = 32u << 20;
constexpr uint64_t kWritePart = 64u << 20;

uint32_t crcOf(const void* data, uint64_t bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* at = static_cast<const Bytef*>(data);
  while (bytes > 0) {
    // zlib takes the length as a uInt, usually 32 bits, so longer data is fed in steps of at most
    // 1 GiB with the checksum carried along.
    const uInt n = static_cast<uInt>(std::min<uint64_t>(bytes, 1u << 30));
    crc = crc32(crc, at, n);
    at += n;
    bytes -= n;
  }
  return static_cast<uint32_t>(crc);
}

template <class T>
void put(std::string& header, uint64_t at, T value) {
  std::memcpy(&header[at], &value, sizeof value);
}

template <class T>
T get(const unsigned char* data, uint64_t at) {
  T value;
  std::memcpy(&value, data + at, sizeof value);
  return value;
}

constexpr uint64_t kMaxPackedExtent = 65536;

}  // namespace

// Gives the same value as one pass over all the bytes, however runParts orders the work. For 70
// MiB there are three parts of 32, 32 and 6 MiB, each summed into its own slot of crcs and then
// joined in file order.
uint32_t checksumInParts(const void* data, uint64_t bytes, const PartRunner& runParts) {
  const uint64_t parts = (bytes + kChecksumPart - 1) / kChecksumPart;
  // Also handles empty data, which has no parts, so crcs[0] below is there to start from.
  if (parts <= 1) return crcOf(data, bytes);
  std::vector<uint32_t> crcs(static_cast<size_t>(parts));
  const unsigned char* base = static_cast<const unsigned char*>(data);
  runParts(static_cast<size_t>(parts), [&](size_t part) {
    const uint64_t from = part * kChecksumPart;
    crcs[part] = crcOf(base + from, std::min(kChecksumPart, bytes - from));
  });
  uLong crc = crcs[0];
  for (uint64_t part = 1; part < parts; ++part) {
    const uint64_t length = std::min(kChecksumPart, bytes - part * kChecksumPart);
    // Joining needs the length of the part being appended, which is shorter than the rest for the
    // last one.
    crc = crc32_combine64(crc, crcs[part], static_cast<z_off64_t>(length));
  }
  return static_cast<uint32_t>(crc);
}

std::string indexFileHeader(const PositionIndex& index, const IndexedMatrix& matrix,
                            const PartRunner& runParts) {
  const PositionIndex::Table table = index.table();
  const uint64_t tableBytes = table.slotCount * PositionIndex::kSlotBytes;
  std::string header(kIndexHeaderBytes, '\0');
  std::memcpy(&header[0], kMagic, sizeof kMagic);
  put<uint32_t>(header, 8, kIndexFileVersion);
  put<uint32_t>(header, 12, static_cast<uint32_t>(kIndexHeaderBytes));
  for (int d = 0; d < 3; ++d) put<uint32_t>(header, 16 + 4 * d, matrix.dims[d]);
  put<uint32_t>(header, 28, PositionIndex::hashFingerprint());
  put<uint64_t>(header, 32, matrix.cells);
  put<uint64_t>(header, 40, table.homeSlots);
  put<uint64_t>(header, 48, table.slotCount);
  put<uint64_t>(header, 56, table.keys);
  put<uint32_t>(header, 64, matrix.cellsChecksum);
  put<uint32_t>(header, 68, checksumInParts(table.slots, tableBytes, runParts));
  put<uint64_t>(header, 72, kIndexHeaderBytes + tableBytes);
  put<uint32_t>(header, 80, kByteOrderMark);
  // Covers bytes 0 to 83, so it must follow the fields above it. The conversion lies beyond that
  // range and gets its own checksum at 176.
  put<uint32_t>(header, 84, crcOf(header.data(), 84));
  const MatrixConversion& c = matrix.conversion;
  put<uint64_t>(header, kConversionAt, c.changed);
  put<uint64_t>(header, kConversionAt + 8, c.beyondExact);
  put<uint32_t>(header, kConversionAt + 16, c.exactBits);
  put<uint32_t>(header, kConversionAt + 20, c.checked ? 1u : 0u);
  // At most 63 bytes of the name are copied into its 64-byte field, so the zero fill leaves a
  // terminator; a longer name is cut.
  std::memcpy(&header[kConversionAt + 24], c.typeName.data(), std::min<size_t>(c.typeName.size(), kTypeNameBytes - 1));
  // The conversion takes 24 bytes of numbers and 64 of name, 88 in all, which brings it from 88 up
  // to 176.
  put<uint32_t>(header, 176, crcOf(header.data() + kConversionAt, 176 - kConversionAt));
  return header;
}

void writeIndexFile(AtomicOutput& out, const PositionIndex& index, const IndexedMatrix& matrix,
                    const PartRunner& runParts) {
  // Built before anything is written, because the header in front holds the checksum of the whole
  // table.
  const std::string header = indexFileHeader(index, matrix, runParts);
  const PositionIndex::Table table = index.table();
  const char* tableBytes = static_cast<const char*>(table.slots);
  const uint64_t total = table.slotCount * PositionIndex::kSlotBytes;
  const int fd = out.descriptor();
  auto writeAll = [&](const char* data, uint64_t bytes, uint64_t offset, bool positioned) {
    while (bytes > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, 1u << 30));
      // pwrite carries its own offset, so parts written at the same time do not move a shared file
      // position; a pipe has no positions and needs plain write.
      const ssize_t done = positioned ? pwrite(fd, data, n, static_cast<off_t>(offset)) : write(fd, data, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) out.failWrite(done < 0 ? std::strerror(errno) : "write failed");
      data += done;
      offset += static_cast<uint64_t>(done);
      bytes -= static_cast<uint64_t>(done);
    }
  };
  if (out.temporaryPath().empty()) {
    // Not a regular file (a pipe, /dev/null): written in order.
    writeAll(header.data(), header.size(), 0, false);
    writeAll(tableBytes, total, 0, false);
  } else {
    writeAll(header.data(), header.size(), 0, true);
    // A table of 150 MiB makes three parts of 64, 64 and 22 MiB. An empty table makes none, and
    // the header alone is the file.
    const uint64_t parts = (total + kWritePart - 1) / kWritePart;
    runParts(static_cast<size_t>(parts), [&](size_t part) {
      const uint64_t from = part * kWritePart;
      writeAll(tableBytes + from, std::min(kWritePart, total - from), kIndexHeaderBytes + from, true);
    });
  }
  // Close errors count as write failures, and the file is committed only once its descriptor has
  // closed without one.
  if (close(out.releaseDescriptor()) != 0) out.failWrite(std::strerror(errno));
  out.commit();
}

std::unique_ptr<IndexFile> IndexFile::open(const std::string& path, const PartRunner& runParts) {
  std::unique_ptr<IndexFile> file(new IndexFile());
  file->path_ = path;
  file->mapped_ = MappedFile::open(path, "index file");
  file->data_ = file->mapped_.data();
  file->size_ = file->mapped_.size();
  // Every page is read once by the checksum; lookups then come at random.
  file->mapped_.expectReadWhole();
  file->check(runParts);
  file->mapped_.expectRandomReads();
  return file;
}

std::unique_ptr<IndexFile> IndexFile::inMemory(const void* data, uint64_t size, const std::string& path,
                                               const PartRunner& runParts) {
  std::unique_ptr<IndexFile> file(new IndexFile());
  file->path_ = path;
  file->data_ = static_cast<const unsigned char*>(data);
  file->size_ = size;
  // Without this test an empty buffer would pass the magic comparison, which compares no bytes
  // then, and be reported as cut short.
  if (size == 0) file->fail("the file is empty");
  file->check(runParts);
  return file;
}

IndexFile::~IndexFile() = default;

void IndexFile::fail(const std::string& reason) const {
  throw std::runtime_error("cannot use index file '" + path_ + "': " + reason);
}

void IndexFile::check(const PartRunner& runParts) {
  // Compares no more than the file holds, so a file cut within its magic number is reported as cut
  // short and not as something other than an index.
  if (std::memcmp(data_, kMagic, std::min<uint64_t>(size_, sizeof kMagic)) != 0) {
    fail("not a Tessel index file (no magic number \"TESSELIX\" at its start)");
  }
  if (size_ < kFieldBytes) {
    fail("the file is cut short: " + std::to_string(size_) + " bytes, shorter than its header");
  }
  if (get<uint32_t>(data_, 80) != kByteOrderMark) fail("written on a machine of the other byte order");
  const uint32_t version = get<uint32_t>(data_, 8);
  if (version != kIndexFileVersion) {
    fail("format version " + std::to_string(version) + ", this tessel reads version " +
         std::to_string(kIndexFileVersion) + "; build it again with tessel index");
  }
  // From here on the fields can be taken as the ones written; before this only the magic, the byte
  // order and the version are looked at.
  if (get<uint32_t>(data_, 84) != crcOf(data_, 84)) fail("the header is damaged (checksum mismatch)");
  const uint64_t fileBytes = get<uint64_t>(data_, 72);
  if (size_ < fileBytes) {
    fail("the file is cut short: " + std::to_string(size_) + " of its " + std::to_string(fileBytes) + " bytes");
  }
  if (size_ > fileBytes) {
    fail("the file has " + std::to_string(size_ - fileBytes) + " bytes beyond its end of " +
         std::to_string(fileBytes));
  }
  // The slots were filled by the hash of the program that built the file, and a lookup with
  // another hash would search the wrong places, so the table is refused even when it is intact.
  if (get<uint32_t>(data_, 28) != PositionIndex::hashFingerprint()) {
    fail("built with another barcode hash; build it again with tessel index");
  }
  if (get<uint32_t>(data_, 176) != crcOf(data_ + kConversionAt, 176 - kConversionAt)) {
    fail("the header is damaged (checksum mismatch of the matrix's conversion)");
  }
  const uint32_t headerBytes = get<uint32_t>(data_, 12);
  PositionIndex::Table table;
  table.homeSlots = get<uint64_t>(data_, 40);
  table.slotCount = get<uint64_t>(data_, 48);
  table.keys = get<uint64_t>(data_, 56);
  for (int d = 0; d < 3; ++d) matrix_.dims[d] = get<uint32_t>(data_, 16 + 4 * d);
  matrix_.cells = get<uint64_t>(data_, 32);
  matrix_.cellsChecksum = get<uint32_t>(data_, 64);
  MatrixConversion& c = matrix_.conversion;
  c.changed = get<uint64_t>(data_, kConversionAt);
  c.beyondExact = get<uint64_t>(data_, kConversionAt + 8);
  c.exactBits = get<uint32_t>(data_, kConversionAt + 16);
  c.checked = get<uint32_t>(data_, kConversionAt + 20) != 0;
  const char* name = reinterpret_cast<const char*>(data_ + kConversionAt + 24);
  // The search for the terminator stops after 63 bytes, so a name field without one cannot lead
  // the read past the field.
  c.typeName.assign(name, strnlen(name, kTypeNameBytes - 1));
  if (c.checked) c.cells = matrix_.cells;
  // fileBytes is compared with headerBytes before the subtraction, which would wrap if it were
  // smaller. Dividing the remainder by the slot size, instead of multiplying slotCount, keeps a
  // huge stored count from wrapping into a match.
  if (headerBytes != kIndexHeaderBytes || fileBytes < headerBytes ||
      table.slotCount != (fileBytes - headerBytes) / PositionIndex::kSlotBytes ||
      (fileBytes - headerBytes) % PositionIndex::kSlotBytes != 0) {
    fail("the header's sizes do not add up to the file's size");
  }
  const uint64_t x = matrix_.dims[0], y = matrix_.dims[1], z = matrix_.dims[2];
  // The limits hold x * y * z to 65536 * 65536 = 2^32, so the product cannot wrap in 64 bits and
  // compares truly with the stored cell count. The other counts are parts of the cells and cannot
  // exceed them.
  if (x > kMaxPackedExtent || y > kMaxPackedExtent || z > kMaxPackedExtent || y * z > kMaxPackedExtent ||
      matrix_.cells != x * y * z || table.keys > matrix_.cells || c.exactBits > 32 || c.changed > matrix_.cells ||
      c.beyondExact > matrix_.cells) {
    fail("the header's matrix extents are impossible");
  }
  for (uint64_t at = kFieldBytes; at < headerBytes; ++at) {
    if (data_[at] != 0) fail("the header is damaged (bytes after its fields are not zero)");
  }
  const unsigned char* slots = data_ + headerBytes;
  const uint64_t tableBytes = fileBytes - headerBytes;
  if (checksumInParts(slots, tableBytes, runParts) != get<uint32_t>(data_, 68)) {
    fail("the table is damaged (checksum mismatch)");
  }
  table.slots = slots;
  try {
    // A matching checksum does not prove that the table is usable, so an std::invalid_argument
    // from the view is turned into the same kind of error as the other checks give, with the
    // file's name.
    index_ = PositionIndex::view(table);
  } catch (const std::invalid_argument& e) {
    fail(std::string("the table is damaged (") + e.what() + ")");
  }
}

void IndexFile::requireBuiltFrom(const IndexedMatrix& other, const std::string& matrixPath) const {
  auto extents = [](const IndexedMatrix& m) {
    return std::to_string(m.dims[0]) + " x " + std::to_string(m.dims[1]) + " x " + std::to_string(m.dims[2]);
  };
  std::string differs;
  // Extents are compared first so that the message can show both sets; the checksum then tells
  // apart matrices of one shape with different cells. The conversion is not compared.
  if (std::memcmp(other.dims, matrix_.dims, sizeof other.dims) != 0) {
    differs = "extents " + extents(other) + ", the index's " + extents(matrix_);
  } else if (other.cellsChecksum != matrix_.cellsChecksum) {
    differs = "the same extents, other cells";
  } else {
    return;
  }
  throw std::runtime_error("index file '" + path_ + "' was built from another matrix than '" +
                           matrixPath + "' (" + differs + ")");
}
