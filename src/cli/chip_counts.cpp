/*
 * Counts records per square bin of chip cells in one flat table, and writes the non-empty bins as
 * a gzip TSV. The constructor fixes the extents, bin size and table size; addRecords() and merge()
 * rely on that layout, and write() walks it in index order, which gives the file its row order.
 */
#include "cli/chip_counts.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "demux/atomic_output.h"
#include "demux/gzip_text_file.h"
#include "demux/barcode_codec.h"

namespace {

// Rounds up, so a partly filled edge bin counts: 101 cells in bins of 50 make 3 bins, and an
// extent of 0 makes none. `binSize` must not be 0.
uint64_t binsAlong(uint64_t extent, uint64_t binSize) { return (extent + binSize - 1) / binSize; }

// The smallest bin size that splits the chip into at most `maxBins` bins.
uint64_t smallestFittingBinSize(uint64_t xExtent, uint64_t yExtent, uint64_t maxBins) {
  // Ends at the latest when one bin covers the longer side. For 10 x 10 cells and at most 9 bins,
  // size 3 gives 4 x 4 = 16 and size 4 gives 3 x 3 = 9, so 4 is returned.
  uint64_t binSize = 1;
  while (binsAlong(xExtent, binSize) * binsAlong(yExtent, binSize) > maxBins) ++binSize;
  return binSize;
}


// Output text is handed to the compressor in pieces of about this size.

}  // namespace

ChipCounts::ChipCounts(uint32_t xExtent, uint32_t yExtent, uint32_t binSize)
    : xExtent_(xExtent), yExtent_(yExtent), binSize_(binSize) {
  // Must precede binsAlong(), which divides by it.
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
  // Without this check a y past the extent could land in the next x bin's row.
  if (x >= xExtent_ || y >= yExtent_) {
    throw std::out_of_range("cell x" + std::to_string(x) + " y" + std::to_string(y) +
                            " lies outside the chip of " + std::to_string(xExtent_) + " x " +
                            std::to_string(yExtent_) + " cells");
  }
  // With bins of 50 and yBins_ 3, cell x60 y120 is in bin (1, 2), at index 1 * 3 + 2 = 5.
  counts_[static_cast<uint64_t>(x / binSize_) * yBins_ + y / binSize_] += records;
}

void ChipCounts::merge(const ChipCounts& other) {
  if (other.xExtent_ != xExtent_ || other.yExtent_ != yExtent_ || other.binSize_ != binSize_) {
    throw std::invalid_argument("cannot merge chip counts of different extents or bin sizes");
  }
  // Equal extents and bin size give equal tables, so the same index means the same bin in both.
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
  GzipTextFile out(file);
  out.text("#bin_size\t").number(binSize_).text("\n#x_extent\t").number(xExtent_);
  out.text("\n#y_extent\t").number(yExtent_).text("\nx_bin\ty_bin\tcount\n");
  for (uint32_t i = 0; i < xBins_; ++i) {
    for (uint32_t j = 0; j < yBins_; ++j) {
      const uint64_t c = count(i, j);
      if (c == 0) continue;
      out.number(i).character('\t');
      out.number(j).character('\t');
      out.number(c).character('\n');
    }
  }
  out.finish();
}
