// --chip-counts: the records written per bin of the chip (cli/chip_counts.h).
#pragma once

#include <optional>
#include <string>

#include "cli/chip_counts.h"
#include "run/side_output.h"

class ChipCountsOutput : public SideOutput {
 public:
  ChipCountsOutput(std::string path, uint32_t binSize) : path_(std::move(path)), binSize_(binSize) {}
  std::vector<NamedFile> files() const override { return {{"chip counts file", path_}}; }
  void needs(RunSettings& settings) const override { settings.collectHitPositions = true; }
  // Sized from the chip's shape now, so that a bin size giving too many bins
  // fails before any work; a chip that could not be opened fails the run in
  // its index phase.
  void open(OutputSet& outputs, const ChipSource& chip) override;
  void afterBatch(const PairBatch& batch) override;
  void finish(const RunSummary& summary, const StatsRecord&) override;

 private:
  std::string path_;
  uint32_t binSize_;
  AtomicOutput* file_ = nullptr;
  std::optional<ChipCounts> counts_;
};
