// A numbered batch of read pairs on its way through a run: filled by the
// reader stage, processed by the worker stage, written by the driver.
//
// A batch owns all its memory and keeps it when cleared, so a run that reuses
// its batches allocates nothing per pair once they have grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "demux/record_sink.h"

// The outcome counters of some pairs; 64-bit, so no run wraps them.
struct PairCounts {
  int64_t totalReads = 0;
  int64_t cleanHits = 0;
  int64_t singleErrorHits = 0;
  int64_t misses = 0;
  // Pairs without an exact hit that had two or more cells one error away
  // (whatever the correction rule then made of them).
  int64_t ambiguous = 0;
  // Misses whose exact code two or more cells hold (no correction tried).
  int64_t duplicateCode = 0;
  // Single-error hits the posterior rule gave only by molecule evidence.
  int64_t moleculeHits = 0;

  void add(const PairCounts& other) {
    totalReads += other.totalReads;
    cleanHits += other.cleanHits;
    singleErrorHits += other.singleErrorHits;
    misses += other.misses;
    ambiguous += other.ambiguous;
    duplicateCode += other.duplicateCode;
    moleculeHits += other.moleculeHits;
  }
};

class PairBatch {
 public:
  // One pair as the reader stored it: the read-1 sequence and (when kept)
  // quality, then the read-2 name, sequence and quality, back to back in the
  // batch's text.
  struct Pair {
    size_t offset;
    int32_t sequence1Length;
    int32_t quality1Length;  // 0 unless read 1's qualities are kept
    int32_t name2Length;
    int32_t sequence2Length;
    int32_t quality2Length;
    // -1, or the index in qualityErrors() of the error this pair's read 2
    // raises when it is written (it had no quality line).
    int32_t qualityError;
  };

  // Empties the batch, keeping its memory; `sequenceNumber` numbers it in
  // input order.
  void clear(uint64_t sequenceNumber);
  uint64_t sequenceNumber() const { return sequenceNumber_; }

  // --- Filled by the reader stage -------------------------------------------
  // Stores a pair; throws std::bad_alloc. `quality1` is empty unless read
  // 1's qualities are kept; `qualityError` is null when read 2 had its
  // quality line.
  void addPair(std::string_view sequence1, std::string_view quality1, std::string_view name2,
               std::string_view sequence2, std::string_view quality2, std::exception_ptr qualityError);
  // The error that ended the input after the pairs stored.
  void setReadError(std::exception_ptr error) { readError_ = error; }
  // Marks the batch as the last of the run.
  void setLast() { last_ = true; }
  // Bytes of the input files consumed once this batch was read.
  void setInputBytes(uint64_t bytes) { inputBytes_ = bytes; }
  void setRead1Bytes(uint64_t bytes) { read1Bytes_ = bytes; }

  size_t pairCount() const { return pairs_.size(); }
  size_t textBytes() const { return textUsed_; }
  const Pair& pair(size_t i) const { return pairs_[i]; }
  std::string_view sequence1(const Pair& p) const { return {text_.data() + p.offset, size(p.sequence1Length)}; }
  std::string_view quality1(const Pair& p) const {
    return {text_.data() + p.offset + size(p.sequence1Length), size(p.quality1Length)};
  }
  std::string_view name2(const Pair& p) const {
    return {text_.data() + read2Offset(p), size(p.name2Length)};
  }
  std::string_view sequence2(const Pair& p) const {
    return {text_.data() + read2Offset(p) + size(p.name2Length), size(p.sequence2Length)};
  }
  std::string_view quality2(const Pair& p) const {
    return {text_.data() + read2Offset(p) + size(p.name2Length) + size(p.sequence2Length),
            size(p.quality2Length)};
  }
  const std::exception_ptr& qualityError(const Pair& p) const { return qualityErrors_[p.qualityError]; }
  bool last() const { return last_; }
  uint64_t inputBytes() const { return inputBytes_; }
  uint64_t read1Bytes() const { return read1Bytes_; }

  // --- Filled by the worker stage -------------------------------------------
  // Room for `bytes` more bytes of records; the caller then calls
  // endRecord() with the end of what it wrote there. Throws std::bad_alloc.
  char* recordSpace(size_t bytes);
  void endRecord(char* end);
  void addHitPosition(uint32_t packedPosition) { hitPositions_.push_back(packedPosition); }
  void addHitCode(uint32_t matchedCode) { hitCodes_.push_back(matchedCode); }
  // The error that stopped the processing, at the pair after those counted.
  void setWorkError(std::exception_ptr error) { workError_ = error; }
  PairCounts& counts() { return counts_; }

  const PairCounts& counts() const { return counts_; }
  size_t recordCount() const { return recordEnds_.size(); }
  std::string_view records() const { return {records_.data(), recordsUsed_}; }
  // Packed positions of the records written, in order, when they were asked for.
  const std::vector<uint32_t>& hitPositions() const { return hitPositions_; }
  // The matched codes of the records written, in order, when asked for.
  const std::vector<uint32_t>& hitCodes() const { return hitCodes_; }

  // --- Used by the drivers ----------------------------------------------------
  // Writes the records to `sink`: one write() per record when
  // `oneWritePerRecord`, else all in one write(). Throws as the sink.
  void writeRecords(RecordSink& sink, bool oneWritePerRecord) const;
  // Rethrows the first error of the batch in input order: the worker's (it
  // stopped at a pair that was read) before the reader's (it came after the
  // last pair read). Returns when the batch has none.
  void rethrowError() const;

 private:
  static size_t size(int32_t length) { return static_cast<size_t>(length); }
  static size_t read2Offset(const Pair& p) {
    return p.offset + size(p.sequence1Length) + size(p.quality1Length);
  }

  uint64_t sequenceNumber_ = 0;
  std::vector<char> text_;  // grows, never shrinks; textUsed_ bytes are in use
  size_t textUsed_ = 0;
  std::vector<Pair> pairs_;
  std::vector<std::exception_ptr> qualityErrors_;
  std::exception_ptr readError_;
  bool last_ = false;
  uint64_t inputBytes_ = 0;
  uint64_t read1Bytes_ = 0;

  std::vector<char> records_;  // as text_
  size_t recordsUsed_ = 0;
  std::vector<size_t> recordEnds_;
  std::vector<uint32_t> hitPositions_;
  std::vector<uint32_t> hitCodes_;
  std::exception_ptr workError_;
  PairCounts counts_;
};
