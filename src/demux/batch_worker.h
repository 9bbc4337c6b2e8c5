// The worker stage of a run: the barcode search and the tagged records of
// one batch of pairs.
#pragma once

#include <cstdint>

#include "demux/cell_counts.h"
#include "demux/correction.h"
#include "demux/molecule_set.h"
#include "demux/pair_batch.h"
#include "demux/position_index.h"
#include "demux/record_format.h"
#include "demux/run_settings.h"
#include "demux/segment.h"

// What the worker stage needs of a run; shared read-only by every worker.
struct BatchWork {
  BatchWork(const PositionIndex& index, const RunSettings& settings,
            const RecordFormat* format = nullptr, const CellCounts* cellCounts = nullptr);

  const PositionIndex& index;
  Segment barcode, tag;
  uint32_t divisor;  // the coordinate divisor's 32 bits, unsigned
  Correction correction;
  bool collectHitPositions;
  bool collectHitCodes;
  const RecordFormat* format;  // null: the tagged FASTQ record
  // The posterior rule's counts (null for the other rules) and model.
  const CellCounts* cellCounts = nullptr;
  PosteriorModel posterior;
  // The counts' molecules when the rule weighs by them (the run has a tag
  // segment, the model's molecules are on and the counts hold them); null
  // otherwise, and the run is as without molecules.
  const MoleculeSet* molecules = nullptr;
  MoleculeEvidence evidence;
};

// For each pair of `batch` in order: extracts the barcode and tag segments
// of the read-1 sequence, searches the barcode (exactly, then with one bit
// inverted), counts the outcome and, for a hit, appends the record of read 2
// (the tagged FASTQ record, or work.format's) to the batch's records (and its
// packed position and matched code, when asked for). The first error (a
// segment start beyond the sequence: std::out_of_range; a hit whose read 2
// has no quality line, unless the format takes such; a hit the format cannot
// carry; running out of memory) stops the batch there and is stored in it:
// the counts and records are those of the pairs before it. Throws nothing.
void processBatch(const BatchWork& work, PairBatch& batch) noexcept;
