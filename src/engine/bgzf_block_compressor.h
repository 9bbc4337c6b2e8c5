// Turns bytes into complete BGZF blocks (gzip members of at most 64 KiB
// carrying the BC extra field that htslib reads) with a libdeflate compressor
// it keeps, so that each worker thread of a run compresses its own batches
// and the writing thread only writes finished bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

class BgzfBlockCompressor {
 public:
  // Uncompressed bytes per block, as htslib's BGZF writer takes them: the
  // compressed block, header and trailer included, then always fits the
  // format's 64 KiB, stored uncompressed if need be.
  static constexpr size_t kBlockInput = 0xff00;
  // The end-of-file block: an empty BGZF block, which htslib looks for.
  static std::string_view endOfFileBlock();

  // libdeflate's level for the program's --level 0-9: 0 1 2 3 4 4 5 6 8 12
  // (the default 6 is libdeflate's 5; see the .cpp).
  static int libdeflateLevel(int level);

  // Compresses at --level `level` (0-9; others taken as 6). Throws
  // std::bad_alloc when libdeflate cannot allocate its compressor.
  explicit BgzfBlockCompressor(int level);
  ~BgzfBlockCompressor();
  BgzfBlockCompressor(const BgzfBlockCompressor&) = delete;
  BgzfBlockCompressor& operator=(const BgzfBlockCompressor&) = delete;

  // Appends to `out` the blocks holding `data` (none for no bytes), every
  // block but the last of them holding kBlockInput bytes. Throws
  // std::bad_alloc.
  void compress(std::string_view data, std::vector<char>& out);

 private:
  // One block of up to kBlockInput bytes at `out`, which has room for a
  // whole block; returns its size.
  size_t compressBlock(const char* data, size_t length, unsigned char* out);

  libdeflate_compressor* compressor_ = nullptr;
  libdeflate_compressor* stored_ = nullptr;  // level 0, for data deflate would grow
};
