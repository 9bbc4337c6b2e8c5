/*
 * Passes finished BGZF blocks on to a descriptor and compresses nothing but the header. The header
 * takes the same route through write() as later blocks, so it too may wait in gathered_ until that
 * buffer is emptied or commit() sends it ahead of the end-of-file block. Bytes leave in the order
 * they came because gathered_ is written before anything newer.
 */
#include "engine/bgzf_block_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "engine/bgzf_block_compressor.h"

namespace {

constexpr size_t kGathered = 64u * 1024u;

}  // namespace

BgzfBlockFile::BgzfBlockFile(const char* path, int level, const std::string& header, AtomicOutputMode outputMode)
    : file_("output file", path, outputMode) {
  writeHeader(level, header);
}

BgzfBlockFile::BgzfBlockFile(AtomicOutput::StandardOutput, int level, const std::string& header)
    : file_("output", AtomicOutput::StandardOutput{}) {
  writeHeader(level, header);
}

BgzfBlockFile::~BgzfBlockFile() {
  if (committed_ || !file_.temporaryPath().empty() || file_.descriptor() < 0) return;
  // The first 16 of the 18 bytes of a BGZF block's header.
  static const char kCutShort[16] = {'\x1f', '\x8b', 8, 4, 0, 0, 0, 0, 0, '\xff', 6, 0, 'B', 'C', 2, 0};
  gathered_.insert(gathered_.end(), kCutShort, kCutShort + sizeof kCutShort);
  for (size_t done = 0; done < gathered_.size();) {
    const ssize_t n = ::write(file_.descriptor(), gathered_.data() + done, gathered_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A destructor must not throw, so a failed write just ends the attempt.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void BgzfBlockFile::writeHeader(int level, const std::string& header) {
  if (header.empty()) return;
  BgzfBlockCompressor compressor(level);
  std::vector<char> blocks;
  compressor.compress(header, blocks);
  write(blocks.data(), blocks.size());
}

void BgzfBlockFile::write(const char* blocks, size_t length) {
  // With 60000 bytes gathered, 5000 more make 65000 and stay; a further 536 reach 65536, so the
  // 65000 go out first and the 536 right after.
  if (gathered_.size() + length < kGathered) {
    gathered_.insert(gathered_.end(), blocks, blocks + length);
    return;
  }
  if (!gathered_.empty()) {
    writeOut(gathered_.data(), gathered_.size());
    gathered_.clear();
  }
  writeOut(blocks, length);
}

void BgzfBlockFile::writeOut(const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(file_.descriptor(), bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) file_.failWrite(n < 0 ? std::strerror(errno) : "write failed");
    done += static_cast<size_t>(n);
    written_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
}

void BgzfBlockFile::commit() {
  const std::string_view eof = BgzfBlockCompressor::endOfFileBlock();
  gathered_.insert(gathered_.end(), eof.begin(), eof.end());
  writeOut(gathered_.data(), gathered_.size());
  gathered_.clear();
  // Set before file_.commit(), which may throw: the end-of-file block is out by now, and the
  // destructor must not add a cut-short header after it.
  committed_ = true;
  file_.commit();
}
