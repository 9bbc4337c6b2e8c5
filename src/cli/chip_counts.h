// Where on the chip the written records of a run lie: the number of records
// per bin of B x B matrix cells, over the chip's full extent.
//
// The file written is a gzip TSV:
//   #bin_size <TAB> B
//   #x_extent <TAB> X
//   #y_extent <TAB> Y
//   x_bin <TAB> y_bin <TAB> count
// then one row per bin holding at least one record, x_bin ascending, then
// y_bin ascending. Bin (i, j) holds the cells with x / B == i and y / B == j.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AtomicOutput;

class ChipCounts {
 public:
  // Most bins a chip may be split into (128 MB of counters).
  static constexpr uint64_t kMaxBins = uint64_t{1} << 24;

  // Bins of `binSize` x `binSize` cells over a chip of xExtent x yExtent
  // cells (x: the matrix's first extent d0; y: d1 * d2); edge bins are
  // cut at the extent. Throws std::invalid_argument for a bin size of 0, or
  // for more than kMaxBins bins (the message gives the smallest bin size that
  // fits).
  ChipCounts(uint32_t xExtent, uint32_t yExtent, uint32_t binSize);

  // Counts one written record at the cell of `packedPosition` (x in the high
  // 16 bits, y in the low 16 bits; undivided coordinates). Throws
  // std::out_of_range for a cell outside the extents.
  void add(uint32_t packedPosition) { addRecords(packedPosition, 1); }
  // Counts `records` written records at that cell; throws as add().
  void addRecords(uint32_t packedPosition, uint64_t records);

  // Adds the counts of `other`, which must have the same extents and bin
  // size (std::invalid_argument otherwise).
  void merge(const ChipCounts& other);

  // Writes the file described above to `path`, atomically: a failed write
  // leaves no file there and an earlier file unchanged. Throws
  // std::runtime_error naming the file.
  void write(const std::string& path) const;
  // Writes the file into `file` (opened as "chip counts file") and commits it.
  void write(AtomicOutput& file) const;

  uint32_t xExtent() const { return xExtent_; }
  uint32_t yExtent() const { return yExtent_; }
  uint32_t binSize() const { return binSize_; }
  uint32_t xBins() const { return xBins_; }
  uint32_t yBins() const { return yBins_; }
  // Records counted in bin (xBin, yBin); both must be below xBins(), yBins().
  uint64_t count(uint32_t xBin, uint32_t yBin) const {
    return counts_[static_cast<uint64_t>(xBin) * yBins_ + yBin];
  }
  // Records counted in all bins.
  uint64_t total() const;

 private:
  uint32_t xExtent_;
  uint32_t yExtent_;
  uint32_t binSize_;
  uint32_t xBins_;
  uint32_t yBins_;
  std::vector<uint64_t> counts_;  // xBins_ x yBins_, row-major by x bin
};
