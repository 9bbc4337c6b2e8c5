#include "seqio/sequence_stream.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
  // Sixteen bytes at a time: the same six whitespace bytes as the table,
  // space and tab to carriage return (0x09 to 0x0D: v - 9 <= 4 unsigned).
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
    const __m128i controls = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, tab), four), zero);
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), controls));
    if (hits != 0) return i + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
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
  stream.end = stream.source == nullptr ? -1 : stream.source->read(stream.buffer, stream.bufferSize);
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
  int lastCopied = -1;  // the last byte appended by this call, read from the buffer
  // Whatever ends the read, the target keeps its terminator: the caller may
  // still hand out what was read so far (a comment cut by a source error).
  for (;;) {
    if (stream.end == -1) {
      terminateByteString(target);
      return kStreamError;
    }
    if (stream.begin >= stream.end) {
      if (stream.atEnd) break;
      fillBuffer(stream);
      if (stream.end == 0) break;
      if (stream.end < 0) {
        terminateByteString(target);
        return kStreamError;
      }
    }
    const int32_t i = findDelimiter(stream.buffer, stream.begin, stream.end, mode);
    const uint64_t count = static_cast<uint64_t>(i - stream.begin);
    const uint64_t needed = target.length + count + 1;
    if (target.capacity < needed && !resizeByteString(target, grownCapacity(needed))) {
      terminateByteString(target);
      return kStreamNoMemory;
    }
    if (count != 0) {
      std::memcpy(target.data + target.length, stream.buffer + stream.begin, count);
      lastCopied = stream.buffer[i - 1];
    }
    target.length += count;
    stream.begin = i + 1;
    taken = true;
    if (i < stream.end) {
      if (delimiterOut != nullptr) *delimiterOut = stream.buffer[i];
      break;
    }
  }
  if (!taken && stream.atEnd && stream.begin >= stream.end) {
    terminateByteString(target);
    return kStreamEnd;
  }
  // The target's last byte, taken from the buffer when this call copied it
  // (reading it back from the target would wait for the copy to complete).
  if (mode == DelimiterMode::Line && target.length > 1 &&
      (lastCopied >= 0 ? lastCopied : static_cast<unsigned char>(target.data[target.length - 1])) == '\r') {
    --target.length;
  }
  target.data[target.length] = '\0';
  return static_cast<int32_t>(target.length);
}
