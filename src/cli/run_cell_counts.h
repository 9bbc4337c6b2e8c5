// The posterior rule's exact reads per cell for one `tessel demux` run: the
// --cell-counts file mapped and checked against the run's chip and barcode,
// or the run's own read 1 counted on its threads before its pairs are read;
// with a tag segment and the molecules on, the exact reads' molecules too.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "demux/cell_counts.h"
#include "demux/cell_counts_file.h"
#include "demux/index_phase.h"
#include "demux/part_runner.h"
#include "demux/run_settings.h"

// The chip and the cut of read 1 that counts are made for.
CountedChip countedChipOf(const BarcodeMatrix& matrix, Segment barcode, Segment tag = Segment{});

class RunCellCounts {
 public:
  // With a `countsPath`: opens and checks the file (throws naming it) and
  // refuses counts of another chip or barcode. Without: counts the exact
  // reads of `settings`' read 1 (its lanes, maxReads) on `threads` threads.
  // The counts stay valid while this object lives.
  const CellCounts* load(const BarcodeMatrix& matrix, const RunSettings& settings, const std::string& countsPath,
                         int threads, const std::atomic<bool>* cancel, const PartRunner& runParts);

 private:
  std::unique_ptr<CellCountsFile> file_;
  std::optional<CellCounts> counted_;
  MoleculeSet molecules_;
};
