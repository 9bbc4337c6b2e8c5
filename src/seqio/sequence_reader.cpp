#include "seqio/sequence_reader.h"

#include <cstdlib>
#include <new>

namespace {

constexpr uint64_t kInitialSeqCapacity = 256;

bool isHeaderByte(int c) { return c == '>' || c == '@'; }

// Smallest power of two strictly above `v`, saturating at 2^64 - 1.
uint64_t nextPowerOfTwoAbove(uint64_t v) {
  if (v & (1ull << 63)) return UINT64_MAX;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  v |= v >> 32;
  return v + 1;
}

// Returns `result` for a sequence that could not grow, leaving it
// terminated: one whose last slot holds a byte just stored has no room for
// the terminator and is emptied (the failed record is not handed out as read).
int32_t failedToGrow(ByteString& seq, int32_t result) {
  if (seq.length >= seq.capacity) seq.length = 0;
  terminateByteString(seq);
  return result;
}

// Gives the sequence room for its terminating NUL and writes it.
int32_t terminateSequence(ByteString& seq) {
  if (seq.length + 1 >= seq.capacity) {
    if (seq.length > UINT64_MAX - 2) return failedToGrow(seq, kReadTooLong);
    if (!resizeByteString(seq, nextPowerOfTwoAbove(seq.length + 1))) {
      return failedToGrow(seq, kReadNoMemory);
    }
  }
  seq.data[seq.length] = '\0';
  return 0;
}

}  // namespace

SequenceReader* createReader(ByteSource* source) {
  SequenceReader* reader = new (std::nothrow) SequenceReader();
  if (reader == nullptr) return nullptr;
  SequenceStream* stream = new (std::nothrow) SequenceStream();
  if (stream == nullptr) return reader;
  stream->buffer = static_cast<unsigned char*>(std::malloc(kSequenceBufferSize));
  if (stream->buffer == nullptr) {
    delete stream;
    return reader;
  }
  stream->source = source;
  stream->bufferSize = kSequenceBufferSize;
  reader->stream = stream;
  return reader;
}

int32_t readRecord(SequenceReader* reader) {
  if (reader == nullptr || reader->stream == nullptr) return kReadNoMemory;
  SequenceStream& stream = *reader->stream;
  SequenceRecord& record = reader->record;

  if (reader->lastHeaderChar == 0) {
    int c;
    // Well-formed input has its header byte first; anything before it is
    // counted (a blank line excepted), never stored.
    for (;;) {
      c = nextByte(stream);
      if (c < 0) return c;
      if (isHeaderByte(c)) break;
      if (c != '\n') ++reader->skippedBytes;
    }
    reader->lastHeaderChar = c;
  }

  // Emptied with their terminators: whichever way this call ends, every
  // string of the record reads as NUL-terminated text.
  clearByteString(record.comment);
  clearByteString(record.seq);
  clearByteString(record.qual);

  int32_t delimiter = 0;
  const int32_t nameResult =
      readUntil(stream, DelimiterMode::Whitespace, record.name, &delimiter, false);
  if (nameResult < 0) return nameResult;
  if (delimiter != '\n' &&
      readUntil(stream, DelimiterMode::Line, record.comment, nullptr, false) == kStreamNoMemory) {
    return kReadNoMemory;
  }

  ByteString& seq = record.seq;
  if (seq.data == nullptr && !resizeByteString(seq, kInitialSeqCapacity)) return kReadNoMemory;

  int c;
  for (;;) {
    c = nextByte(stream);
    if (c < 0) break;
    if (isHeaderByte(c)) {
      reader->lastHeaderChar = c;
      break;
    }
    if (c == '+') break;
    if (c == '\n') continue;
    seq.data[seq.length++] = static_cast<char>(c);
    if (readUntil(stream, DelimiterMode::Line, seq, nullptr, true) == kStreamNoMemory) {
      return failedToGrow(seq, kReadNoMemory);
    }
  }

  const int32_t terminated = terminateSequence(seq);
  if (terminated < 0) return terminated;
  if (c != '+') return static_cast<int32_t>(seq.length);

  ByteString& qual = record.qual;
  if (qual.capacity < seq.capacity && !resizeByteString(qual, seq.capacity)) {
    return kReadNoMemory;
  }
  terminateByteString(qual);  // the storage may be new, and the '+' line may end the input
  for (;;) {
    const int b = nextByte(stream);
    if (b == '\n' || b == kStreamError) break;
    if (b == kStreamEnd) return kReadBadQuality;
  }
  for (;;) {
    const int32_t r = readUntil(stream, DelimiterMode::Line, qual, nullptr, true);
    if (r == kStreamError) return kReadSourceError;
    if (r == kStreamNoMemory) return kReadNoMemory;
    if (r == kStreamEnd || qual.length >= seq.length) break;
  }
  reader->lastHeaderChar = 0;
  if (qual.length != seq.length) return kReadBadQuality;
  // An empty quality at the end of input was never written by readUntil, so
  // it gets its terminator here; the room is there, as the quality has at
  // least the sequence's capacity.
  qual.data[qual.length] = '\0';
  return static_cast<int32_t>(seq.length);
}

void destroyReader(SequenceReader* reader) {
  if (reader == nullptr) return;
  freeByteString(reader->record.name);
  freeByteString(reader->record.comment);
  freeByteString(reader->record.seq);
  freeByteString(reader->record.qual);
  if (reader->stream != nullptr) {
    std::free(reader->stream->buffer);
    delete reader->stream;
  }
  delete reader;
}
