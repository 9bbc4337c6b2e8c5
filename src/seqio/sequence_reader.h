// FASTA/FASTQ record reader over a byte source (the content of a plain or
// gzip input file).
#pragma once

#include <cstdint>

#include "seqio/byte_source.h"
#include "seqio/byte_string.h"
#include "seqio/sequence_stream.h"

struct SequenceRecord {
  ByteString name;     // header text after '>' or '@' up to the first whitespace
  ByteString comment;  // rest of the header line
  ByteString seq;      // sequence lines, concatenated
  ByteString qual;     // quality lines, concatenated (FASTQ only)
};

struct SequenceReader {
  SequenceRecord record;
  int32_t lastHeaderChar = 0;  // 0, or the already consumed '>' / '@' of the next record
  // Bytes passed over while looking for a record's header (outside every
  // record), line ends not counted: 0 for well-formed input. Kept for the
  // caller to report; the reader itself does nothing else with it.
  uint64_t skippedBytes = 0;
  SequenceStream* stream = nullptr;  // owned
};

// Results of readRecord; 0 or more is the length of the sequence read.
constexpr int32_t kReadEnd = -1;          // no further record
constexpr int32_t kReadBadQuality = -2;   // FASTQ quality missing or of another length
constexpr int32_t kReadSourceError = -3;  // the source failed (now or earlier)
constexpr int32_t kReadTooLong = -4;      // sequence capacity not representable
constexpr int32_t kReadNoMemory = -5;     // an allocation failed

// Creates a reader over `source` (which stays owned by the caller and must
// outlive the reader; null is accepted and reads as a source error). Returns
// null if the reader cannot be allocated; a reader whose stream or buffer
// could not be allocated has no stream and reads as kReadNoMemory.
SequenceReader* createReader(ByteSource* source);

// Reads the next record into reader->record and returns its sequence length
// or one of the results above. Whatever the result, each of the record's four
// strings whose storage exists is NUL-terminated at its length afterwards.
int32_t readRecord(SequenceReader* reader);

// Frees the reader, its record storages and its stream; leaves the source alone.
void destroyReader(SequenceReader* reader);
