/*
 * Gathers the cells hit during a run and writes them out at its end. The constructor makes the
 * lists, open pairs each with a file in the same order, afterBatch sorts hits into them, and
 * finish writes list i to file i, so open must come before finish.
 */
#include "run/cell_list_output.h"

#include "cli/demux_options.h"

CellListOutput::CellListOutput(std::string path, uint32_t tiles, const TileSplit& split, int barcodeLength,
                               int coordDivisor)
    : path_(std::move(path)), tiles_(tiles), split_(split) {
  // With 0 tiles the loop runs once, for a single list; with 3 it runs for 1, 2 and 3.
  for (uint32_t tile = tiles == 0 ? 0 : 1; tile <= tiles; ++tile) {
    cells_.emplace_back(static_cast<size_t>(barcodeLength), static_cast<uint32_t>(coordDivisor));
  }
}

std::vector<NamedFile> CellListOutput::files() const {
  if (tiles_ == 0) return {{"barcodes file", path_}};
  std::vector<NamedFile> files;
  for (uint32_t tile = 1; tile <= tiles_; ++tile) files.push_back({"barcodes file", tilePath(path_, tile)});
  return files;
}

void CellListOutput::needs(RunSettings& settings) const {
  settings.collectHitPositions = true;
  settings.collectHitCodes = true;
}

void CellListOutput::open(OutputSet& outputs, const ChipSource&) {
  for (const NamedFile& file : files()) files_.push_back(&outputs.open("barcodes file", file.path));
}

void CellListOutput::afterBatch(const PairBatch& batch) {
  const std::vector<uint32_t>& codes = batch.hitCodes();
  const std::vector<uint32_t>& positions = batch.hitPositions();
  // The codes and positions run in parallel, and tileOf must give an index below cells_.size().
  for (size_t i = 0; i < codes.size(); ++i) cells_[split_.tileOf(positions[i])].add(codes[i], positions[i]);
}

void CellListOutput::finish(const RunSummary&, const StatsRecord&) {
  for (size_t i = 0; i < cells_.size(); ++i) cells_[i].write(*files_[i]);
}
