/*
 * Chooses between a counts file, refused unless it fits the run's chip and barcode cut, and a
 * counting pass over the run's own read 1. Whichever is used stays in a member, and the caller
 * gets a plain pointer into it. Molecules matter in both branches only when the posterior settings
 * ask for them and the tag has a length.
 */
#include "cli/run_cell_counts.h"

#include "engine/cell_count_pass.h"

CountedChip countedChipOf(const BarcodeMatrix& matrix, Segment barcode, Segment tag) {
  CountedChip chip;
  for (int d = 0; d < 3; ++d) chip.dims[d] = matrix.dims[d];
  chip.keys = matrix.index.size();
  chip.barcode = barcode;
  chip.tag = tag;
  return chip;
}

const CellCounts* RunCellCounts::load(const BarcodeMatrix& matrix, const RunSettings& settings,
                                      const std::string& countsPath, int threads,
                                      const std::atomic<bool>* cancel, const PartRunner& runParts) {
  const CellCounts* counts = nullptr;
  if (!countsPath.empty()) {
    file_ = CellCountsFile::open(countsPath, runParts);
    file_->requireFor(countedChipOf(matrix, settings.barcode), "this run's chip");
    if (settings.posterior.molecules && settings.tag.length != 0) file_->requireTag(settings.tag, "this run's tag");
    counts = &file_->counts();
  } else {
    // Widening the first factor makes the whole product 64-bit.
    const uint64_t cells = uint64_t{matrix.dims[0]} * matrix.dims[1] * matrix.dims[2];
    counted_.emplace(cells, matrix.xExtent);
    CellCountPass pass;
    pass.read1Paths = settings.read1Paths;
    pass.barcode = settings.barcode;
    pass.maxReads = settings.maxReads;
    pass.threads = threads;
    pass.cancel = cancel;
    const bool gather = settings.posterior.molecules && settings.tag.length != 0;
    if (gather) pass.tag = settings.tag;
    std::vector<uint64_t> keys;
    countExactReads(matrix.index, pass, *counted_, gather ? &keys : nullptr);
    if (gather) {
      // The keys go into the member first, because the counts keep only a pointer to it.
      molecules_ = MoleculeSet(std::move(keys));
      counted_->molecules = &molecules_;
    }
    counts = &*counted_;
  }
  return counts;
}
