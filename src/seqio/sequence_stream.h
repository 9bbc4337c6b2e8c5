// Buffered input of one sequence reader, over a byte source.
#pragma once

#include <cstdint>

#include "seqio/byte_source.h"

struct ByteString;

constexpr int32_t kSequenceBufferSize = 16384;

struct SequenceStream {
  int32_t begin = 0;           // index of the next unread byte in buffer
  int32_t end = 0;             // valid bytes in buffer; -1 once the source failed
  int32_t atEnd : 2;           // set once the source reported end of input or an error
  int32_t bufferSize : 30;     // always kSequenceBufferSize
  ByteSource* source = nullptr;  // not owned; null reads as a source error
  unsigned char* buffer = nullptr;  // owned, bufferSize bytes

  SequenceStream() : atEnd(0), bufferSize(0) {}
};

// Results of the byte-level operations.
constexpr int kStreamEnd = -1;
constexpr int kStreamError = -3;
constexpr int kStreamNoMemory = -5;

// How readUntil recognises the delimiter.
enum class DelimiterMode { Whitespace, Line };

// Refills the buffer with the next bufferSize bytes of the source (fewer
// only where its content ends or fails); sets atEnd, and end to -1 on a
// failure or 0 at the end.
void fillBuffer(SequenceStream& stream);

// The next byte (0-255), kStreamEnd or kStreamError.
int nextByte(SequenceStream& stream);

// Reads bytes up to the delimiter (which is consumed, not stored) into
// `target`, appending when `append` is set. Returns the new target length,
// kStreamEnd when nothing could be taken at end of input, kStreamError on a
// source error, or kStreamNoMemory when `target` could not grow. Whatever the
// result, `target` is left NUL-terminated when its storage has room (it has,
// unless the caller stored a byte in its last slot before this call).
int32_t readUntil(SequenceStream& stream, DelimiterMode mode, ByteString& target,
                  int32_t* delimiterOut, bool append);
