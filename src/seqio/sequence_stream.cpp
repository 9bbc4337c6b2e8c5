#include "seqio/sequence_stream.h"

#include <cstring>
#include <initializer_list>

#include "seqio/byte_string.h"

namespace {

// Whitespace as the C locale's isspace sees it. Bytes of 0x80 and above are
// never whitespace, whatever locale the host process runs in, so names are
// split the same way everywhere.
struct WhitespaceTable {
  bool isSpace[256] = {};
  WhitespaceTable() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) isSpace[c] = true;
  }
};
const WhitespaceTable kWhitespace;

// Index of the first delimiter in [from, to), or `to` when there is none.
int32_t findDelimiter(const unsigned char* buffer, int32_t from, int32_t to,
                      DelimiterMode mode) {
  if (mode == DelimiterMode::Line) {
    const void* hit = std::memchr(buffer + from, '\n', static_cast<size_t>(to - from));
    return hit == nullptr ? to
                          : static_cast<int32_t>(static_cast<const unsigned char*>(hit) - buffer);
  }
  int32_t i = from;
  while (i < to && !kWhitespace.isSpace[buffer[i]]) ++i;
  return i;
}

// The capacity readUntil grows to when `needed` bytes do not fit.
uint64_t grownCapacity(uint64_t needed) {
  return needed <= 0x3FFFFFFFFFFFFFFFull ? needed + needed / 2 : needed;
}

}  // namespace

void fillBuffer(SequenceStream& stream) {
  stream.begin = 0;
  stream.end = gzread(stream.handle, stream.buffer, static_cast<unsigned>(stream.bufferSize));
  if (stream.end <= 0) {
    stream.end = stream.end < 0 ? -1 : 0;
    stream.atEnd = 1;
  }
}

int nextByte(SequenceStream& stream) {
  if (stream.end == -1) return kStreamError;
  if (stream.begin >= stream.end) {
    if (stream.atEnd) return kStreamEnd;
    fillBuffer(stream);
    if (stream.end == 0) return kStreamEnd;
    if (stream.end < 0) return kStreamError;
  }
  return stream.buffer[stream.begin++];
}

int32_t readUntil(SequenceStream& stream, DelimiterMode mode, ByteString& target,
                  int32_t* delimiterOut, bool append) {
  if (delimiterOut != nullptr) *delimiterOut = 0;
  if (!append) target.length = 0;
  bool taken = false;
  for (;;) {
    if (stream.end == -1) return kStreamError;
    if (stream.begin >= stream.end) {
      if (stream.atEnd) break;
      fillBuffer(stream);
      if (stream.end == 0) break;
      if (stream.end < 0) return kStreamError;
    }
    const int32_t i = findDelimiter(stream.buffer, stream.begin, stream.end, mode);
    const uint64_t count = static_cast<uint64_t>(i - stream.begin);
    const uint64_t needed = target.length + count + 1;
    if (target.capacity < needed && !resizeByteString(target, grownCapacity(needed))) {
      return kStreamNoMemory;
    }
    if (count != 0) std::memcpy(target.data + target.length, stream.buffer + stream.begin, count);
    target.length += count;
    stream.begin = i + 1;
    taken = true;
    if (i < stream.end) {
      if (delimiterOut != nullptr) *delimiterOut = stream.buffer[i];
      break;
    }
  }
  if (!taken && stream.atEnd && stream.begin >= stream.end) return kStreamEnd;
  if (mode == DelimiterMode::Line && target.length > 1 &&
      target.data[target.length - 1] == '\r') {
    --target.length;
  }
  target.data[target.length] = '\0';
  return static_cast<int32_t>(target.length);
}
