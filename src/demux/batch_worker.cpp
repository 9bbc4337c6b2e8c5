#include "demux/batch_worker.h"

#include <string_view>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "demux/segment.h"
#include "demux/tagged_record.h"

BatchWork::BatchWork(const PositionIndex& index, const RunSettings& settings)
    : index(index),
      barcode(settings.barcode),
      tag(settings.tag),
      divisor(static_cast<uint32_t>(settings.coordDivisor)),
      correction(settings.correction),
      collectHitPositions(settings.collectHitPositions) {}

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
      const int32_t flips = static_cast<int32_t>(static_cast<uint32_t>(2 * barcode.size()));

      const SearchResult found = searchBarcode(work.index, code, flips, work.correction);
      counts.ambiguous += found.ambiguous;
      if (found.outcome == SearchOutcome::Miss) {
        ++counts.misses;
      } else {
        if (pair.qualityError >= 0) std::rethrow_exception(batch.qualityError(pair));
        if (found.outcome == SearchOutcome::CleanHit) {
          ++counts.cleanHits;
        } else {
          ++counts.singleErrorHits;
        }
        const std::string_view name = batch.name2(pair);
        const std::string_view mateSequence = batch.sequence2(pair);
        const std::string_view quality = batch.quality2(pair);
        char* out = batch.recordSpace(taggedRecordBound(barcode.size(), tag.size(), name.size(),
                                                        mateSequence.size(), quality.size()));
        const uint32_t x = packedX(found.packedPosition) / work.divisor;
        const uint32_t y = packedY(found.packedPosition) / work.divisor;
        batch.endRecord(formatTaggedRecord(out, barcode, tag, name, x, y, mateSequence, quality));
        if (work.collectHitPositions) batch.addHitPosition(found.packedPosition);
      }
      ++counts.totalReads;
    }
  } catch (...) {
    batch.setWorkError(std::current_exception());
  }
}
