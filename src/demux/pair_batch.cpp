/*
 * Stores the pairs and output records of a batch in two growing byte buffers, each with a count of
 * the bytes in use. Pairs and records are kept as offsets, not pointers, because growth can move a
 * buffer. For each record, recordSpace() comes first and endRecord() then makes its bytes count.
 */
#include "demux/pair_batch.h"

#include <cstring>

#include "demux/record_text.h"

namespace {

// Grows `buffer` so that `used + more` bytes fit, at least doubling it, and
// returns where the next bytes go. Grown bytes are not initialised per use:
// the buffer keeps its size across clear().
char* roomFor(std::vector<char>& buffer, size_t used, size_t more) {
  // Subtracting cannot wrap, as `used` never exceeds the size. With size 100, used 90 and more 20,
  // only 10 bytes are free, so the buffer grows to 200, the larger of 110 and 200.
  if (buffer.size() - used < more) {
    const size_t wanted = used + more;
    buffer.resize(wanted > 2 * buffer.size() ? wanted : 2 * buffer.size());
  }
  return buffer.data() + used;
}

}  // namespace

void PairBatch::clear(uint64_t sequenceNumber) {
  sequenceNumber_ = sequenceNumber;
  textUsed_ = 0;
  pairs_.clear();
  qualityErrors_.clear();
  readError_ = nullptr;
  last_ = false;
  inputBytes_ = 0;
  read1Bytes_ = 0;
  recordsUsed_ = 0;
  recordEnds_.clear();
  hitPositions_.clear();
  hitCodes_.clear();
  workError_ = nullptr;
  counts_ = PairCounts();
}

void PairBatch::addPair(std::string_view sequence1, std::string_view quality1,
                        std::string_view name2, std::string_view sequence2,
                        std::string_view quality2, std::exception_ptr qualityError) {
  const size_t bytes =
      sequence1.size() + quality1.size() + name2.size() + sequence2.size() + quality2.size();
  char* out = roomFor(text_, textUsed_, bytes);
  int32_t errorIndex = -1;
  if (qualityError) {
    errorIndex = static_cast<int32_t>(qualityErrors_.size());
    qualityErrors_.push_back(std::move(qualityError));
  }
  pairs_.push_back(Pair{textUsed_, static_cast<int32_t>(sequence1.size()),
                        static_cast<int32_t>(quality1.size()), static_cast<int32_t>(name2.size()), static_cast<int32_t>(sequence2.size()),
                        static_cast<int32_t>(quality2.size()), errorIndex});
  out = putText(out, sequence1);
  out = putText(out, quality1);
  out = putText(out, name2);
  out = putText(out, sequence2);
  putText(out, quality2);
  // Advanced last, so if storing the pair throws, its text is not counted and the next pair
  // overwrites it.
  textUsed_ += bytes;
}

char* PairBatch::recordSpace(size_t bytes) { return roomFor(records_, recordsUsed_, bytes); }

void PairBatch::endRecord(char* end) {
  // `end` must point into the current buffer: another recordSpace() call in between could have
  // moved it.
  recordsUsed_ = static_cast<size_t>(end - records_.data());
  recordEnds_.push_back(recordsUsed_);
}

void PairBatch::writeRecords(RecordSink& sink, bool oneWritePerRecord) const {
  if (!oneWritePerRecord) {
    if (recordsUsed_ != 0) sink.write(records_.data(), recordsUsed_);
    return;
  }
  // Each record starts where the previous one ended: ends 5 and 12 give writes of 5 and 7 bytes.
  size_t start = 0;
  for (const size_t end : recordEnds_) {
    sink.write(records_.data() + start, end - start);
    start = end;
  }
}

void PairBatch::rethrowError() const {
  if (workError_) std::rethrow_exception(workError_);
  if (readError_) std::rethrow_exception(readError_);
}
