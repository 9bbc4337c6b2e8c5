/*
 * Turns a batch of read pairs into output records. BatchWork is built once from the run's
 * settings; processBatch then takes each pair through cutting, encoding, searching and counting,
 * and appends a record for a hit, either as tagged FASTQ or through writeFormatted when a format
 * is set. Results and errors go into the batch, while BatchWork is only read, so workers can share
 * it.
 */
#include "demux/batch_worker.h"

#include <string_view>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "demux/segment.h"
#include "demux/tagged_record.h"

// Keeps the index by reference and the format and counts by pointer, so all of them must outlive
// this object.
BatchWork::BatchWork(const PositionIndex& index, const RunSettings& settings,
                     const RecordFormat* format, const CellCounts* cellCounts)
    : index(index),
      barcode(settings.barcode),
      tag(settings.tag),
      divisor(static_cast<uint32_t>(settings.coordDivisor)),
      correction(settings.correction),
      collectHitPositions(settings.collectHitPositions),
      collectHitCodes(settings.collectHitCodes),
      format(format),
      cellCounts(cellCounts),
      posterior(settings.posterior) {
  // The tag serves as the UMI, so a run with an empty tag segment leaves molecules null and the
  // search weighs by read counts and qualities alone.
  if (cellCounts != nullptr && cellCounts->molecules != nullptr && settings.posterior.molecules &&
      settings.tag.length != 0) {
    molecules = cellCounts->molecules;
    evidence = MoleculeEvidence::of(molecules->size(), cellCounts->exactReads);
  }
}

namespace {

// The record of a hit in `work.format`'s layout.
void writeFormatted(const BatchWork& work, PairBatch& batch, const PairBatch::Pair& pair,
                    std::string_view barcode, std::string_view tag, const SearchResult& found,
                    uint32_t x, uint32_t y) {
  const std::string_view quality1 = batch.quality1(pair);
  HitFields hit;
  hit.barcode = barcode;
  hit.tag = tag;
  // Qualities are as long as the sequence, so the same cut gives the
  // segments' qualities.
  hit.barcodeQuality = quality1.empty() ? quality1 : extractSegment(quality1, work.barcode);
  hit.tagQuality = quality1.empty() ? quality1 : extractSegment(quality1, work.tag);
  hit.name = batch.name2(pair);
  hit.sequence = batch.sequence2(pair);
  hit.quality = batch.quality2(pair);
  hit.read2HasQuality = pair.qualityError < 0;
  hit.x = x;
  hit.y = y;
  hit.matchedCode = found.code;
  // Posterior corrections report 2 and those of the other rules 1, so the value marks the kind of
  // match rather than a number of wrong bases.
  hit.errors = found.outcome == SearchOutcome::CleanHit ? 0 : work.correction == Correction::Posterior ? 2 : 1;
  hit.posterior = found.posterior;
  // The space is reserved from the bound before anything is written, so the bound must be at least
  // as long as the record.
  char* out = batch.recordSpace(work.format->bound(hit));
  batch.endRecord(work.format->write(out, hit));
}

}  // namespace

void processBatch(const BatchWork& work, PairBatch& batch) noexcept {
  PairCounts& counts = batch.counts();
  try {
    const size_t pairs = batch.pairCount();
    for (size_t i = 0; i < pairs; ++i) {
      const PairBatch::Pair& pair = batch.pair(i);
      const std::string_view sequence = batch.sequence1(pair);
      const std::string_view barcode = extractSegment(sequence, work.barcode);
      const std::string_view tag = extractSegment(sequence, work.tag);
      const uint32_t code = barcodeCode(barcode.data(), barcode.size());
      // Two bits per base: a barcode of 16 bases gives 32 flips.
      const int32_t flips = static_cast<int32_t>(static_cast<uint32_t>(2 * barcode.size()));

      // Correction::Posterior dereferences the counts and the model, so it needs cellCounts to be
      // set.
      PosteriorInputs posterior;
      if (work.cellCounts != nullptr) {
        posterior.counts = work.cellCounts;
        posterior.model = &work.posterior;
        const std::string_view quality1 = batch.quality1(pair);
        // Without qualities the view stays empty, and the search then gives every candidate the
        // likelihood 1.
        if (!quality1.empty()) posterior.quality = extractSegment(quality1, work.barcode);
        if (work.molecules != nullptr) {
          posterior.molecules = work.molecules;
          posterior.evidence = &work.evidence;
          posterior.umi = tag;
        }
      }
      const SearchResult found = searchBarcode(work.index, code, flips, work.correction, &posterior);
      counts.ambiguous += found.ambiguous;
      counts.duplicateCode += found.duplicateCode;
      if (found.outcome == SearchOutcome::Miss) {
        ++counts.misses;
      } else {
        // A missing read 2 quality matters only once a record needs it: a miss passes, and so does
        // a hit whose format can do without.
        if (pair.qualityError >= 0 && (work.format == nullptr || work.format->requiresRead2Quality())) {
          std::rethrow_exception(batch.qualityError(pair));
        }
        if (found.outcome == SearchOutcome::CleanHit) {
          ++counts.cleanHits;
        } else {
          ++counts.singleErrorHits;
          counts.moleculeHits += found.byMolecule;
        }
        // Integer division bins the position: x 120 with divisor 50 gives 2. The hit position
        // collected below stays undivided.
        const uint32_t x = packedX(found.packedPosition) / work.divisor;
        const uint32_t y = packedY(found.packedPosition) / work.divisor;
        if (work.format == nullptr) {
          const std::string_view name = batch.name2(pair);
          const std::string_view mateSequence = batch.sequence2(pair);
          const std::string_view quality = batch.quality2(pair);
          char* out = batch.recordSpace(taggedRecordBound(barcode.size(), tag.size(), name.size(),
                                                          mateSequence.size(), quality.size()));
          batch.endRecord(formatTaggedRecord(out, barcode, tag, name, x, y, mateSequence, quality));
        } else {
          writeFormatted(work, batch, pair, barcode, tag, found, x, y);
        }
        if (work.collectHitPositions) batch.addHitPosition(found.packedPosition);
        if (work.collectHitCodes) batch.addHitCode(found.code);
      }
      ++counts.totalReads;
    }
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so it is stored in the batch
    // instead.
    batch.setWorkError(std::current_exception());
  }
}
