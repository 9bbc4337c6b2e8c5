/*
 * Counts hits per bin of the chip, from open through each batch to the write in finish.
 */
#include "run/chip_counts_output.h"

#include "run/chip_source.h"

void ChipCountsOutput::open(OutputSet& outputs, const ChipSource& chip) {
  file_ = &outputs.open("chip counts file", path_);
  if (const auto extents = chip.extents()) counts_.emplace(extents->first, extents->second, binSize_);
}

void ChipCountsOutput::afterBatch(const PairBatch& batch) {
  for (const uint32_t position : batch.hitPositions()) counts_->add(position);
}

void ChipCountsOutput::finish(const RunSummary& summary, const StatsRecord&) {
  // Still empty when open had no extents to size it from; the summary's serve instead.
  if (!counts_) counts_.emplace(summary.xExtent, summary.yExtent, binSize_);
  counts_->write(*file_);
}
