/*
 * Writes cell counts, and the molecules gathered with them, as one checksummed binary file, and
 * maps such a file back as read-only views. The writer computes both checksums and the final size
 * before it writes a byte, so the file goes out front to back. The reader checks in a fixed order,
 * each step relying on the ones before: magic, byte order, version, header checksum, sizes, then
 * the data itself. Only after that are the views made; they point into mapped_, so they are valid
 * only as long as the CellCountsFile that holds them.
 */
#include "demux/cell_counts_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "demux/atomic_output.h"
#include "demux/index_file.h"

namespace {

constexpr char kMagic[8] = {'T', 'E', 'S', 'S', 'E', 'L', 'C', 'C'};
constexpr uint32_t kByteOrderMark = 0x01020304u;
constexpr uint64_t kHeaderBytes = 4096;
// Version 1 fields end with the header checksum at 88 (88 + 4 = 92); version 2 fields end with the
// second checksum at 124 (124 + 4 = 128).
constexpr uint64_t kFieldBytesV1 = 92;
constexpr uint64_t kFieldBytes = 128;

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

uint32_t headerCrc(const void* data) { return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(data), 88)); }
uint32_t moleculeFieldsCrc(const void* data) {
  return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(data) + 92, 32));
}
// Rounds the end of the counts up to a multiple of 8 for the 64-bit keys. With 3 cells the counts
// end at 4096 + 12 = 4108 and the molecules start at 4112, after 4 bytes of padding; with 4 cells
// both are 4112.
uint64_t moleculesStart(uint64_t cells) { return (kHeaderBytes + cells * sizeof(uint32_t) + 7) / 8 * 8; }

}  // namespace

std::string describeCountedChip(const CountedChip& chip) {
  return std::to_string(chip.dims[0]) + " x " + std::to_string(chip.dims[1]) + " x " +
         std::to_string(chip.dims[2]) + " cells, " + std::to_string(chip.keys) + " distinct codes, barcode " +
         std::to_string(chip.barcode.start) + ":" + std::to_string(chip.barcode.length);
}

void writeCellCountsFile(AtomicOutput& out, const CellCounts& counts, const CountedChip& chip,
                         const PartRunner& runParts) {
  const uint64_t bytes = counts.cells() * sizeof(uint32_t);
  const uint64_t molecules = counts.molecules == nullptr ? 0 : counts.molecules->size();
  const uint64_t moleculesAt = moleculesStart(counts.cells());
  const uint64_t moleculeBytes = molecules * sizeof(uint64_t);
  std::string header(kHeaderBytes, '\0');
  std::memcpy(&header[0], kMagic, sizeof kMagic);
  put<uint32_t>(header, 8, kCellCountsFileVersion);
  put<uint32_t>(header, 12, static_cast<uint32_t>(kHeaderBytes));
  for (int d = 0; d < 3; ++d) put<uint32_t>(header, 16 + 4 * d, chip.dims[d]);
  put<int32_t>(header, 28, chip.barcode.start);
  put<int32_t>(header, 32, chip.barcode.length);
  put<uint64_t>(header, 40, counts.cells());
  put<uint64_t>(header, 48, chip.keys);
  put<uint64_t>(header, 56, counts.pairsRead);
  put<uint64_t>(header, 64, counts.exactReads);
  // The checksum of the counts sits in the header, ahead of the counts, so they are read once here
  // and again when written; they must not change in between.
  put<uint32_t>(header, 72, checksumInParts(counts.counts(), bytes, runParts));
  put<uint32_t>(header, 76, kByteOrderMark);
  put<uint64_t>(header, 80, moleculesAt + moleculeBytes);
  // Covers bytes 0 to 87, so every field below 88 has to be in place by now; a field set later
  // would make the reader report a damaged header.
  put<uint32_t>(header, 88, headerCrc(header.data()));
  // Without a molecule set the tag is written as an empty segment even if the chip names one,
  // because the reader takes a nonzero tag length to mean that molecules were gathered.
  const Segment tag = counts.molecules == nullptr ? Segment{} : chip.tag;
  put<int32_t>(header, 92, tag.start);
  put<int32_t>(header, 96, tag.length);
  put<uint64_t>(header, 104, molecules);
  put<uint64_t>(header, 112, moleculesAt);
  put<uint32_t>(header, 120,
                molecules == 0 ? 0 : checksumInParts(counts.molecules->keys(), moleculeBytes, runParts));
  put<uint32_t>(header, 124, moleculeFieldsCrc(header.data()));
  const int fd = out.descriptor();
  auto writeAll = [&](const char* data, uint64_t n) {
    while (n > 0) {
      // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
      // Requests are capped at 1 GiB, and an interrupted call is repeated.
      const ssize_t done = write(fd, data, static_cast<size_t>(std::min<uint64_t>(n, 1u << 30)));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) out.failWrite(done < 0 ? std::strerror(errno) : "write failed");
      data += done;
      n -= static_cast<uint64_t>(done);
    }
  };
  writeAll(header.data(), header.size());
  writeAll(reinterpret_cast<const char*>(counts.counts()), bytes);
  const char padding[8] = {};
  // Between 0 and 4 zero bytes, since the counts end on a multiple of 4; the reader insists that
  // they are zero.
  writeAll(padding, moleculesAt - kHeaderBytes - bytes);
  if (molecules > 0) writeAll(reinterpret_cast<const char*>(counts.molecules->keys()), moleculeBytes);
  // The descriptor is closed before the commit because close can still report a failed write, and
  // such a file must not be committed.
  if (close(out.releaseDescriptor()) != 0) out.failWrite(std::strerror(errno));
  out.commit();
}

std::unique_ptr<CellCountsFile> CellCountsFile::open(const std::string& path, const PartRunner& runParts) {
  std::unique_ptr<CellCountsFile> file(new CellCountsFile());
  file->path_ = path;
  file->mapped_ = MappedFile::open(path, "cell-counts file");
  const uint64_t size = file->mapped_.size();
  // The version is not known yet, so only the shorter version 1 header can be demanded here; it
  // covers every field read before the version is known. The longer header is demanded below.
  if (size < kFieldBytesV1) file->fail("the file is cut short: shorter than its header");
  const unsigned char* data = file->mapped_.data();
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    file->fail("not a Tessel cell-counts file (no magic number \"TESSELCC\" at its start)");
  }
  // Tested before the version, since a swapped version number would otherwise be reported as an
  // unknown format.
  if (get<uint32_t>(data, 76) != kByteOrderMark) file->fail("written on a machine of the other byte order");
  const uint32_t version = get<uint32_t>(data, 8);
  if (version != 1 && version != kCellCountsFileVersion) {
    file->fail("format version " + std::to_string(version) + ", this tessel reads versions 1 to " +
               std::to_string(kCellCountsFileVersion) + "; count again with tessel cell-counts");
  }
  const uint64_t fieldBytes = version == 1 ? kFieldBytesV1 : kFieldBytes;
  if (size < fieldBytes) file->fail("the file is cut short: shorter than its header");
  if (get<uint32_t>(data, 88) != headerCrc(data)) file->fail("the header is damaged (checksum mismatch)");
  const uint64_t fileBytes = get<uint64_t>(data, 80);
  if (size < fileBytes) {
    file->fail("the file is cut short: " + std::to_string(size) + " of its " + std::to_string(fileBytes) + " bytes");
  }
  if (size > fileBytes) file->fail("the file has " + std::to_string(size - fileBytes) + " bytes beyond its end");
  CountedChip& chip = file->chip_;
  for (int d = 0; d < 3; ++d) chip.dims[d] = get<uint32_t>(data, 16 + 4 * d);
  chip.barcode.start = get<int32_t>(data, 28);
  chip.barcode.length = get<int32_t>(data, 32);
  chip.keys = get<uint64_t>(data, 48);
  const uint64_t cells = get<uint64_t>(data, 40);
  const uint64_t x = chip.dims[0], y = chip.dims[1], z = chip.dims[2];
  uint64_t molecules = 0, moleculesAt = kHeaderBytes + cells * sizeof(uint32_t);
  if (version >= 2) {
    if (get<uint32_t>(data, 124) != moleculeFieldsCrc(data)) file->fail("the header is damaged (checksum mismatch)");
    chip.tag.start = get<int32_t>(data, 92);
    chip.tag.length = get<int32_t>(data, 96);
    molecules = get<uint64_t>(data, 104);
    moleculesAt = get<uint64_t>(data, 112);
  }
  // The order of the tests matters. The limits on x and y * z hold the cells to 2^32, so the
  // counts' byte size cannot wrap, and the molecule count is bounded before it is multiplied by 8.
  // As fileBytes already equals the mapped size, a header that passes keeps every later read
  // inside the mapping. Molecules without a tag are refused, because nothing would say what they
  // were cut from.
  const bool sizesAddUp =
      get<uint32_t>(data, 12) == kHeaderBytes && cells == x * y * z && x <= 65536 && y * z <= 65536 &&
      (version == 1 ? fileBytes == moleculesAt
                    : moleculesAt == moleculesStart(cells) && molecules <= (UINT64_MAX - moleculesAt) / 8 &&
                          fileBytes == moleculesAt + molecules * sizeof(uint64_t) &&
                          (molecules == 0 || chip.tag.length != 0) && get<uint32_t>(data, 100) == 0);
  if (!sizesAddUp) file->fail("the header's sizes do not add up to the file's size");
  // These bytes lie outside both header checksums, so they are compared with zero one by one.
  for (uint64_t at = fieldBytes; at < kHeaderBytes; ++at) {
    if (data[at] != 0) file->fail("the header is damaged (bytes after its fields are not zero)");
  }
  const unsigned char* counts = data + kHeaderBytes;
  file->mapped_.expectReadWhole();
  if (checksumInParts(counts, cells * sizeof(uint32_t), runParts) != get<uint32_t>(data, 72)) {
    file->fail("the counts are damaged (checksum mismatch)");
  }
  const uint64_t* keys = reinterpret_cast<const uint64_t*>(data + moleculesAt);
  if (version >= 2) {
    for (uint64_t at = kHeaderBytes + cells * sizeof(uint32_t); at < moleculesAt; ++at) {
      if (data[at] != 0) file->fail("the molecules are damaged (padding before them is not zero)");
    }
    // With no molecules the stored checksum is 0, as the writer puts it. A matching checksum shows
    // only that the bytes are those written, so the order and uniqueness of the keys are tested as
    // well.
    const uint32_t crc = molecules == 0 ? 0 : checksumInParts(keys, molecules * sizeof(uint64_t), runParts);
    if (crc != get<uint32_t>(data, 120) || !MoleculeSet::sortedUnique(keys, molecules)) {
      file->fail("the molecules are damaged (checksum mismatch or keys out of order)");
    }
  }
  file->mapped_.expectRandomReads();
  file->counts_ = CellCounts::view(reinterpret_cast<const uint32_t*>(counts), cells, static_cast<uint32_t>(x));
  file->counts_.pairsRead = get<uint64_t>(data, 56);
  file->counts_.exactReads = get<uint64_t>(data, 64);
  // The tag length decides, not the number of molecules: a run that gathered molecules but found
  // none gets an empty set, and hasMolecules() is still true. The pointer to molecules_ stays good
  // because the object lives on the heap and cannot be copied.
  if (chip.tag.length != 0) {
    file->molecules_ = MoleculeSet::view(keys, molecules);
    file->counts_.molecules = &file->molecules_;
  }
  return file;
}

CellCountsFile::~CellCountsFile() {
  // The view goes before the pages it reads.
  counts_ = CellCounts(0, 0);
}

void CellCountsFile::requireTag(Segment tag, const std::string& whose) const {
  // A file without molecules agrees with any tag, as it holds nothing that was cut from one.
  if (!hasMolecules() || (tag.start == chip_.tag.start && tag.length == chip_.tag.length)) return;
  throw std::runtime_error("cell-counts file '" + path_ + "' holds the molecules of tag " +
                           std::to_string(chip_.tag.start) + ":" + std::to_string(chip_.tag.length) + "; " + whose +
                           " is " + std::to_string(tag.start) + ":" + std::to_string(tag.length) +
                           "; count again with tessel cell-counts --tag as the run's");
}

void CellCountsFile::fail(const std::string& reason) const {
  throw std::runtime_error("cannot use cell-counts file '" + path_ + "': " + reason);
}

// The tag is left out of this comparison; requireTag() looks at it separately.
void CellCountsFile::requireFor(const CountedChip& other, const std::string& whose) const {
  if (std::memcmp(other.dims, chip_.dims, sizeof other.dims) == 0 && other.keys == chip_.keys &&
      other.barcode.start == chip_.barcode.start && other.barcode.length == chip_.barcode.length) {
    return;
  }
  throw std::runtime_error("cell-counts file '" + path_ + "' was counted for " + describeCountedChip(chip_) +
                           "; " + whose + " is " + describeCountedChip(other) +
                           "; count this chip's reads with tessel cell-counts");
}
