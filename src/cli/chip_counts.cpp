#include "cli/chip_counts.h"

#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "demux/atomic_output.h"
#include "demux/barcode_codec.h"

namespace {

uint64_t binsAlong(uint64_t extent, uint64_t binSize) { return (extent + binSize - 1) / binSize; }

// The smallest bin size that splits the chip into at most `maxBins` bins.
uint64_t smallestFittingBinSize(uint64_t xExtent, uint64_t yExtent, uint64_t maxBins) {
  uint64_t binSize = 1;
  while (binsAlong(xExtent, binSize) * binsAlong(yExtent, binSize) > maxBins) ++binSize;
  return binSize;
}

void appendNumber(std::string& text, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// Output text is handed to the compressor in pieces of about this size.
constexpr size_t kWriteChunk = 1u << 20;

}  // namespace

ChipCounts::ChipCounts(uint32_t xExtent, uint32_t yExtent, uint32_t binSize)
    : xExtent_(xExtent), yExtent_(yExtent), binSize_(binSize) {
  if (binSize == 0) throw std::invalid_argument("the chip counts' bin size must be at least 1");
  const uint64_t xBins = binsAlong(xExtent, binSize);
  const uint64_t yBins = binsAlong(yExtent, binSize);
  if (xBins * yBins > kMaxBins) {
    throw std::invalid_argument(
        "a bin size of " + std::to_string(binSize) + " splits the chip of " + std::to_string(xExtent) +
        " x " + std::to_string(yExtent) + " cells into " + std::to_string(xBins * yBins) +
        " bins, more than the " + std::to_string(kMaxBins) + " supported; use a bin size of at least " +
        std::to_string(smallestFittingBinSize(xExtent, yExtent, kMaxBins)));
  }
  xBins_ = static_cast<uint32_t>(xBins);
  yBins_ = static_cast<uint32_t>(yBins);
  counts_.assign(xBins * yBins, 0);
}

void ChipCounts::addRecords(uint32_t packedPosition, uint64_t records) {
  const uint32_t x = packedX(packedPosition);
  const uint32_t y = packedY(packedPosition);
  if (x >= xExtent_ || y >= yExtent_) {
    throw std::out_of_range("cell x" + std::to_string(x) + " y" + std::to_string(y) +
                            " lies outside the chip of " + std::to_string(xExtent_) + " x " +
                            std::to_string(yExtent_) + " cells");
  }
  counts_[static_cast<uint64_t>(x / binSize_) * yBins_ + y / binSize_] += records;
}

void ChipCounts::merge(const ChipCounts& other) {
  if (other.xExtent_ != xExtent_ || other.yExtent_ != yExtent_ || other.binSize_ != binSize_) {
    throw std::invalid_argument("cannot merge chip counts of different extents or bin sizes");
  }
  for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
}

uint64_t ChipCounts::total() const {
  uint64_t sum = 0;
  for (const uint64_t c : counts_) sum += c;
  return sum;
}

void ChipCounts::write(const std::string& path) const {
  AtomicOutput file("chip counts file", path.c_str());
  write(file);
}

void ChipCounts::write(AtomicOutput& file) const {
  errno = 0;
  std::unique_ptr<gzFile_s, int (*)(gzFile)> gz(gzdopen(file.descriptor(), "wb"), gzclose);
  if (gz == nullptr) file.failWrite(errno != 0 ? std::strerror(errno) : "out of memory");
  file.releaseDescriptor();
  auto put = [&](const std::string& text) {
    if (text.empty()) return;
    if (gzwrite(gz.get(), text.data(), static_cast<unsigned>(text.size())) != static_cast<int>(text.size())) {
      int err = Z_OK;
      const char* message = gzerror(gz.get(), &err);
      file.failWrite(err == Z_ERRNO ? std::strerror(errno) : message);
    }
  };
  std::string text = "#bin_size\t" + std::to_string(binSize_) + "\n#x_extent\t" + std::to_string(xExtent_) +
                     "\n#y_extent\t" + std::to_string(yExtent_) + "\nx_bin\ty_bin\tcount\n";
  for (uint32_t i = 0; i < xBins_; ++i) {
    for (uint32_t j = 0; j < yBins_; ++j) {
      const uint64_t c = count(i, j);
      if (c == 0) continue;
      appendNumber(text, i);
      text += '\t';
      appendNumber(text, j);
      text += '\t';
      appendNumber(text, c);
      text += '\n';
    }
    if (text.size() >= kWriteChunk) {
      put(text);
      text.clear();
    }
  }
  put(text);
  errno = 0;
  const int closed = gzclose(gz.release());
  if (closed != Z_OK) {
    file.failWrite(closed == Z_ERRNO && errno != 0 ? std::strerror(errno) : "cannot complete the gzip stream");
  }
  file.commit();
}
