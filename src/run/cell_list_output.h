// --barcodes: every cell hit with its reads (formats/cell_list.h); with
// --tiles, one list per tile at the path with {tile} replaced.
#pragma once

#include <string>
#include <vector>

#include "engine/tile_split.h"
#include "formats/cell_list.h"
#include "run/side_output.h"

class CellListOutput : public SideOutput {
 public:
  // `tiles` 0: one list; `split` (outliving this) says which tile a hit is in.
  CellListOutput(std::string path, uint32_t tiles, const TileSplit& split, int barcodeLength, int coordDivisor);
  std::vector<NamedFile> files() const override;
  void needs(RunSettings& settings) const override;
  void open(OutputSet& outputs, const ChipSource&) override;
  void afterBatch(const PairBatch& batch) override;
  // barcodes: the --barcodes path as given.
  void stats(StatsRecord& record) const override { record.set("barcodes", path_); }
  void finish(const RunSummary&, const StatsRecord&) override;

 private:
  std::string path_;
  uint32_t tiles_;
  const TileSplit& split_;
  std::vector<AtomicOutput*> files_;
  std::vector<CellList> cells_;
};
