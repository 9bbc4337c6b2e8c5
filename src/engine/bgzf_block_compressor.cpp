#include "engine/bgzf_block_compressor.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

namespace {

// A BGZF block: the gzip header with the 6-byte BC extra field, whose last
// two bytes hold the block's size less one; the raw deflate data; the CRC-32
// and the length of the block's input.
constexpr size_t kHeaderBytes = 18;
constexpr size_t kTrailerBytes = 8;
constexpr size_t kMaxBlock = 0x10000;
constexpr unsigned char kHeader[kHeaderBytes] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0, 0, 0};
constexpr unsigned char kEndOfFile[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C',
                                          2, 0, 0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void putLittleEndian32(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

std::string_view BgzfBlockCompressor::endOfFileBlock() {
  return {reinterpret_cast<const char*>(kEndOfFile), sizeof kEndOfFile};
}

// The program's --level 0-9 on libdeflate's 0-12, measured on the
// benchmark's records (FASTQ of 26 + 90 bases): --level 6, the default, is
// libdeflate's 5, which writes 2.9 % more than htslib's BGZF at level 6
// (libdeflate's 7) in under a third of its time; 7 is libdeflate's 6 (1.5 %
// more, half the time), 8 its 8 (smaller than htslib's 6) and 9 its 12, the
// smallest it writes. 4 and 5 are both its 4: its 3 writes
// more in hardly less time. 0 stores the records uncompressed.
int BgzfBlockCompressor::libdeflateLevel(int level) {
  static constexpr int kLevels[10] = {0, 1, 2, 3, 4, 4, 5, 6, 8, 12};
  return level < 0 || level > 9 ? kLevels[6] : kLevels[level];
}

BgzfBlockCompressor::BgzfBlockCompressor(int level)
    : compressor_(libdeflate_alloc_compressor(libdeflateLevel(level))), stored_(libdeflate_alloc_compressor(0)) {
  if (compressor_ == nullptr || stored_ == nullptr) {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    if (stored_ != nullptr) libdeflate_free_compressor(stored_);
    throw std::bad_alloc();
  }
}

BgzfBlockCompressor::~BgzfBlockCompressor() {
  libdeflate_free_compressor(compressor_);
  libdeflate_free_compressor(stored_);
}

void BgzfBlockCompressor::compress(std::string_view data, std::vector<char>& out) {
  size_t used = out.size();
  for (size_t at = 0; at < data.size(); at += kBlockInput) {
    const size_t length = data.size() - at < kBlockInput ? data.size() - at : kBlockInput;
    out.resize(used + kMaxBlock);
    used += compressBlock(data.data() + at, length, reinterpret_cast<unsigned char*>(out.data() + used));
    out.resize(used);
  }
}

size_t BgzfBlockCompressor::compressBlock(const char* data, size_t length, unsigned char* out) {
  constexpr size_t room = kMaxBlock - kHeaderBytes - kTrailerBytes;
  size_t deflated = libdeflate_deflate_compress(compressor_, data, length, out + kHeaderBytes, room);
  // 0: the data does not fit compressed; stored, it always does (65280
  // bytes and 5 bytes of stored-block header).
  if (deflated == 0) deflated = libdeflate_deflate_compress(stored_, data, length, out + kHeaderBytes, room);
  std::memcpy(out, kHeader, kHeaderBytes);
  const size_t size = kHeaderBytes + deflated + kTrailerBytes;
  out[16] = static_cast<unsigned char>((size - 1) & 0xff);
  out[17] = static_cast<unsigned char>((size - 1) >> 8);
  unsigned char* trailer = out + kHeaderBytes + deflated;
  putLittleEndian32(trailer, libdeflate_crc32(0, data, length));
  putLittleEndian32(trailer + 4, static_cast<uint32_t>(length));
  return size;
}
