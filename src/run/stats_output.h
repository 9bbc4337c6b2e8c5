// --stats: the run's figures as JSON (stats/stats_keys.h describes every key).
#pragma once

#include <string>

#include "run/side_output.h"

// open() must run before finish(), which writes through the pointer stored there.
class StatsOutput : public SideOutput {
 public:
  explicit StatsOutput(std::string path) : path_(std::move(path)) {}
  std::vector<NamedFile> files() const override { return {{"stats file", path_}}; }
  void open(OutputSet& outputs, const ChipSource&) override { file_ = &outputs.open("stats file", path_); }
  void finish(const RunSummary& summary, const StatsRecord& stats) override;

 private:
  std::string path_;
  // Not owned: it refers to the output that OutputSet returned, which must still exist at
  // finish().
  AtomicOutput* file_ = nullptr;
};
