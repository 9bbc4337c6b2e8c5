#include "engine/bgzf_output.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// bgzf_mt()'s count of sub-blocks per job, which htslib 1.16 no longer
// uses: it queues jobs for about twice the threads (64 KiB in and out each),
// so the sink holds about half a MiB per compressing thread, whatever the
// input size.
constexpr int kSubBlocks = 64;

// The size of BGZF's end-of-file block, an empty gzip member.
constexpr uint64_t kEndOfFileBlock = 28;

// Closes the BGZF stream of an output given up after a failed write, when
// the pool's writer, which met the failure, no longer writes. htslib's
// bgzf_close() would try the last blocks and the end-of-file block again
// and, failing, return early with the stream's memory and threads kept; so
// the stream is told it has nothing left to compress and is handed a file
// onto /dev/null in place of the failed one, which is closed unflushed.
void discardAndClose(BGZF* bgzf) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  hFILE* nowhere = null >= 0 ? hdopen(null, "w") : nullptr;
  if (nowhere != nullptr) {
    bgzf->is_compressed = 0;  // no last block, no end-of-file block
    hclose_abruptly(bgzf->fp);
    bgzf->fp = nowhere;
  } else if (null >= 0) {
    close(null);
  }
  bgzf_close(bgzf);
}

}  // namespace

BgzfOutput::BgzfOutput(const char* path, int level, int threads, const std::string& header,
                       AtomicOutputMode outputMode)
    : file_("output file", path, outputMode) {
  open(level, threads, header);
}

BgzfOutput::BgzfOutput(AtomicOutput::StandardOutput, int level, int threads, const std::string& header)
    : file_("output", AtomicOutput::StandardOutput{}) {
  open(level, threads, header);
}

void BgzfOutput::open(int level, int threads, const std::string& header) {
  const std::string mode = std::string("w") + static_cast<char>('0' + (level < 0 || level > 9 ? 6 : level));
  const int fd = file_.descriptor();
  errno = 0;
  bgzf_ = bgzf_dopen(fd, mode.c_str());
  if (bgzf_ == nullptr) file_.failOpen(errno != 0 ? std::strerror(errno) : "out of memory");
  fd_ = file_.releaseDescriptor();
  if (threads > 1 && bgzf_mt(bgzf_, threads, kSubBlocks) != 0) {
    bgzf_close(bgzf_);
    bgzf_ = nullptr;
    file_.failOpen("cannot start the compression threads");
  }
  if (!header.empty()) {
    // The records start in a block of their own, as htslib writes BAM.
    if (bgzf_write(bgzf_, header.data(), header.size()) != static_cast<ssize_t>(header.size()) ||
        bgzf_flush(bgzf_) != 0) {
      closeAndFail("write failed");
    }
  }
}

BgzfOutput::~BgzfOutput() {
  if (bgzf_ == nullptr) return;
  if (!file_.temporaryPath().empty()) {
    // Completes the stream (the pool's writer may still be busy) into the
    // temporary file, which file_ then removes.
    bgzf_close(bgzf_);
    return;
  }
  // A stream: what was written stays, the rest is dropped, and the end is
  // marked as cut short. The flush waits for the pool's writer, which then
  // has nothing left to write.
  const bool flushed = bgzf_flush(bgzf_) == 0;  // a failed one is ended all the same
  (void)flushed;
  const int keep = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  discardAndClose(bgzf_);
  bgzf_ = nullptr;
  if (keep >= 0) {
    // The first 16 of the 18 bytes of a BGZF block's header.
    static const char kCutShort[16] = {'\x1f', '\x8b', 8, 4, 0, 0, 0, 0, 0, '\xff', 6, 0, 'B', 'C', 2, 0};
    const ssize_t ignored = ::write(keep, kCutShort, sizeof kCutShort);
    (void)ignored;
    close(keep);
  }
}

void BgzfOutput::closeAndFail(const char* fallbackReason) {
  // htslib's file layer keeps the failing write's errno (has_errno), also
  // when the pool's writer thread met it.
  const int reason = bgzf_->fp != nullptr ? bgzf_->fp->has_errno : 0;
  BGZF* bgzf = bgzf_;
  bgzf_ = nullptr;
  fd_ = -1;
  discardAndClose(bgzf);
  file_.failWrite(reason != 0 ? std::strerror(reason) : fallbackReason);
}

void BgzfOutput::write(const char* data, size_t length) {
  if (bgzf_write(bgzf_, data, length) != static_cast<ssize_t>(length)) closeAndFail("write failed");
}

void BgzfOutput::commit() {
  // Every block written out and handed to the file, so that a full disk
  // shows here, where the stream can still be given up cleanly.
  if (bgzf_flush(bgzf_) != 0 || hflush(bgzf_->fp) != 0) closeAndFail("write failed");
  // A stream's size: the bytes through the file so far and the end-of-file block.
  const off_t through = htell(bgzf_->fp);
  errno = 0;
  BGZF* bgzf = bgzf_;
  bgzf_ = nullptr;
  fd_ = -1;
  if (bgzf_close(bgzf) != 0) {
    // Only the 28 bytes of the end-of-file block or the close itself can
    // fail here; htslib then keeps the stream's memory, which is left.
    file_.failWrite(errno != 0 ? std::strerror(errno) : "cannot complete the gzip stream");
  }
  file_.commit();
  written_ = file_.temporaryPath().empty() ? static_cast<uint64_t>(through) + kEndOfFileBlock
                                           : file_.committedSize();
}

uint64_t BgzfOutput::bytesWritten() const {
  struct stat info;
  if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    return static_cast<uint64_t>(info.st_size);
  }
  return written_;
}
