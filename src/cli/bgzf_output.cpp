#include "cli/bgzf_output.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Blocks queued per thread of the pool; htslib's own default is 64, tuned
// for many small writes. More keep the threads busy across large batches
// while memory stays bounded (about 64 KiB in and out per block).
constexpr int kBlocksPerThread = 64;

}  // namespace

BgzfOutput::BgzfOutput(const char* path, int level, int threads) : file_("output file", path) {
  const std::string mode = std::string("w") + static_cast<char>('0' + (level < 0 || level > 9 ? 6 : level));
  const int fd = file_.descriptor();
  errno = 0;
  bgzf_ = bgzf_dopen(fd, mode.c_str());
  if (bgzf_ == nullptr) {
    throw std::runtime_error("cannot open output file '" + file_.path() +
                             "': " + (errno != 0 ? std::strerror(errno) : "out of memory"));
  }
  fd_ = file_.releaseDescriptor();
  if (threads > 1 && bgzf_mt(bgzf_, threads, kBlocksPerThread) != 0) {
    bgzf_close(bgzf_);
    bgzf_ = nullptr;
    throw std::runtime_error("cannot open output file '" + file_.path() +
                             "': cannot start the compression threads");
  }
}

BgzfOutput::~BgzfOutput() {
  if (bgzf_ != nullptr) bgzf_close(bgzf_);
}

void BgzfOutput::closeAndFail(const char* fallbackReason) {
  // The failing write's errno is kept by htslib's file layer (a write on the
  // pool's writer thread sets it there); closing the file returns it.
  int reason = bgzf_->fp != nullptr ? bgzf_->fp->has_errno : 0;
  errno = 0;
  BGZF* bgzf = bgzf_;
  bgzf_ = nullptr;
  fd_ = -1;
  const int closed = bgzf_close(bgzf);
  if (reason == 0 && closed != 0) reason = errno;
  file_.failWrite(reason != 0 ? std::strerror(reason) : fallbackReason);
}

void BgzfOutput::write(const char* data, size_t length) {
  if (bgzf_write(bgzf_, data, length) != static_cast<ssize_t>(length)) closeAndFail("write failed");
}

void BgzfOutput::commit() {
  if (bgzf_flush(bgzf_) != 0) closeAndFail("write failed");
  errno = 0;
  BGZF* bgzf = bgzf_;
  bgzf_ = nullptr;
  if (bgzf_close(bgzf) != 0) {
    file_.failWrite(errno != 0 ? std::strerror(errno) : "cannot complete the gzip stream");
  }
  fd_ = -1;
  file_.commit();
  written_ = file_.committedSize();
}

uint64_t BgzfOutput::bytesWritten() const {
  struct stat info;
  if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    return static_cast<uint64_t>(info.st_size);
  }
  return written_;
}
