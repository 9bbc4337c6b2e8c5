/*
 * Assembles a FASTQ record by appending each piece at a moving output pointer. TaggedRecordBuffer
 * reserves the worst-case size first, since formatTaggedRecord() itself checks no bounds.
 */
#include "demux/tagged_record.h"

#include "demux/record_text.h"

char* formatTaggedRecord(char* out, std::string_view barcode, std::string_view tag,
                         std::string_view name, uint32_t x, uint32_t y, std::string_view sequence,
                         std::string_view quality) {
  *out++ = '@';
  out = putText(out, barcode);
  *out++ = '_';
  out = putText(out, tag);
  *out++ = '#';
  out = putText(out, name);
  out = putText(out, ":x");
  out = putDecimal(out, x);
  out = putText(out, ":y");
  out = putDecimal(out, y);
  *out++ = '\n';
  out = putText(out, sequence);
  out = putText(out, "\n+\n");
  out = putText(out, quality);
  *out++ = '\n';
  return out;
}

std::string_view TaggedRecordBuffer::format(std::string_view barcode, std::string_view tag,
                                            std::string_view name, uint32_t x, uint32_t y,
                                            std::string_view sequence, std::string_view quality) {
  const size_t most =
      taggedRecordBound(barcode.size(), tag.size(), name.size(), sequence.size(), quality.size());
  // Grows by half more than needed and never shrinks: a bound of 200 bytes resizes to 300, so
  // later records bounded by 300 reuse the storage. Growing may move the buffer, which ends the
  // life of earlier views.
  if (buffer_.size() < most) buffer_.resize(most + most / 2);
  char* end = formatTaggedRecord(buffer_.data(), barcode, tag, name, x, y, sequence, quality);
  return std::string_view(buffer_.data(), static_cast<size_t>(end - buffer_.data()));
}
