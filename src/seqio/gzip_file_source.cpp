#include "seqio/gzip_file_source.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Bytes asked of read(2) at a time: large enough that system calls cost
// little against inflating, small enough to stay in the cache.
constexpr uint32_t kBlockSize = 256u * 1024u;

// The ring of inflated output holds the held-back bytes and room to inflate
// into, a quarter as much (256 KiB for the 1 MiB held back). It starts small
// and doubles when full, so that small files cost little.
constexpr uint32_t kFirstRingSize = 64u * 1024u;

uint32_t largestRingFor(uint32_t heldBack) {
  const uint32_t room = heldBack / 4 < 4096 ? 4096 : heldBack / 4;
  return heldBack + room;
}

// The block for a file of `size` bytes (0 when not a regular file): a
// small file gets a block just larger than itself.
uint32_t blockSizeFor(uint64_t size) {
  if (size == 0 || size >= kBlockSize) return kBlockSize;
  return size < 4096 ? 4096 : static_cast<uint32_t>(size) + 1;
}

// Output of a member given to zlib again is inflated this much at a time
// into a scratch buffer while it is dropped.
constexpr uint32_t kScratchSize = 64u * 1024u;

// Bytes before the next one not yet taken that stay in the block while
// ISA-L inflates: it reads ahead into a 64-bit buffer and, at a member's
// end, hands back the whole bytes it did not use.
constexpr uint32_t kIsaLReadAhead = 8;

bool isGzipMagic(const unsigned char* bytes) { return bytes[0] == 0x1F && bytes[1] == 0x8B; }

std::string atOffset(uint64_t offset) { return " at byte offset " + std::to_string(offset); }

}  // namespace

std::unique_ptr<GzipFileSource> GzipFileSource::open(const std::string& path, std::string& error,
                                                     uint32_t heldBack, Inflater inflater) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return fromDescriptor(fd, error, heldBack, inflater);
}

std::unique_ptr<GzipFileSource> GzipFileSource::fromDescriptor(int fd, std::string& error,
                                                               uint32_t heldBack, Inflater inflater) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  const uint64_t size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  const uint32_t blockSize = blockSizeFor(size);
  // A member is read again from its start only where the file can be read
  // from there once more: a regular file read from its first byte.
  const bool seekable = S_ISREG(info.st_mode) && lseek(fd, 0, SEEK_CUR) == 0;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[blockSize]);
  GzipFileSource* source =
      block == nullptr
          ? nullptr
          : new (std::nothrow) GzipFileSource(fd, size, seekable, std::move(block), blockSize,
                                              heldBack < 1 ? 1 : heldBack > (1u << 30) ? 1u << 30 : heldBack,
                                              inflater);
  if (source == nullptr) {
    error = "out of memory";
    ::close(fd);
  }
  return std::unique_ptr<GzipFileSource>(source);
}

GzipFileSource::GzipFileSource(int fd, uint64_t fileSize, bool seekable, std::unique_ptr<unsigned char[]> block,
                               uint32_t blockSize, uint32_t heldBack, Inflater inflater)
    : fd_(fd),
      fileSize_(fileSize),
      block_(std::move(block)),
      blockSize_(blockSize),
      seekable_(seekable),
      inflater_(inflater),
      heldBack_(heldBack),
      largestRing_(largestRingFor(heldBack)) {}

GzipFileSource::~GzipFileSource() {
  if (inflating_) inflateEnd(&zstream_);
  ::close(fd_);
}

uint32_t GzipFileSource::keepFrom() const {
  if (state_ != State::Member || phase_ == Phase::Zlib) return blockBegin_;
  if (memberHeld_) return static_cast<uint32_t>(memberStart_ - blockOffset_);
  return blockBegin_ < kIsaLReadAhead ? 0 : blockBegin_ - kIsaLReadAhead;
}

void GzipFileSource::compact() {
  const uint32_t keep = keepFrom();
  if (keep == 0) return;
  std::memmove(block_.get(), block_.get() + keep, blockEnd_ - keep);
  blockOffset_ += keep;
  blockEnd_ -= keep;
  blockBegin_ -= keep;
}

bool GzipFileSource::fill(uint32_t count) {
  while (available() < count && !fileEnded_) {
    if (blockEnd_ == blockSize_) {  // keep the bytes that must stay, at the front
      compact();
      // A member that fills the block alone is let go; it is read again
      // from the file if it has to be (only a seekable file gets here).
      // A pipe's member whose header alone fills the block goes on in zlib.
      if (blockEnd_ == blockSize_ && memberHeld_) {
        memberHeld_ = false;
        if (!seekable_ && phase_ == Phase::Header) phase_ = Phase::Zlib;
        compact();
      }
    }
    const ssize_t n = ::read(fd_, block_.get() + blockEnd_, blockSize_ - blockEnd_);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::string("read error: ") + std::strerror(errno) + atOffset(blockOffset_ + blockEnd_));
      return false;
    }
    if (n == 0) {
      fileEnded_ = true;
      break;
    }
    blockEnd_ += static_cast<uint32_t>(n);
    // Bytes read again for a member inflated once more count once.
    const uint64_t end = blockOffset_ + blockEnd_;
    if (end > readEnd_) {
      consumed_.fetch_add(end - readEnd_, std::memory_order_relaxed);
      readEnd_ = end;
    }
  }
  return true;
}

void GzipFileSource::fail(const std::string& reason) {
  failure_ = reason;
  state_ = State::Failed;
}

void GzipFileSource::detectFormat() {
  if (blockBegin_ == blockEnd_) {  // nothing held: start the block at the front
    blockOffset_ += blockEnd_;
    blockBegin_ = blockEnd_ = 0;
  }
  if (!fill(2)) return;
  if (available() >= 2 && isGzipMagic(block_.get() + blockBegin_)) {
    ringSize_ = kFirstRingSize < largestRing_ / 2 ? kFirstRingSize : largestRing_ / 2;
    ring_.reset(new (std::nothrow) unsigned char[ringSize_]);
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (ring_ == nullptr || inflateInit2(&zstream_, 16 + MAX_WBITS) != Z_OK) {
      fail("out of memory");
      return;
    }
    inflating_ = true;
    if (inflater_ == Inflater::IsaL) {
      isal_.reset(new (std::nothrow) inflate_state);
      if (isal_ == nullptr) {
        fail("out of memory");
        return;
      }
      isal_inflate_init(isal_.get());
    }
    beginMember();
  } else {
    state_ = available() == 0 ? State::Ended : State::Plain;
  }
}

int32_t GzipFileSource::copyPlain(unsigned char* out, int32_t room) {
  if (available() == 0) {
    blockOffset_ += blockEnd_;
    blockBegin_ = blockEnd_ = 0;
    if (!fill(1)) return 0;
    if (available() == 0) {
      state_ = State::Ended;
      return 0;
    }
  }
  const uint32_t count = available() < static_cast<uint32_t>(room) ? available() : static_cast<uint32_t>(room);
  std::memcpy(out, block_.get() + blockBegin_, count);
  blockBegin_ += count;
  return static_cast<int32_t>(count);
}

bool GzipFileSource::beginMember() {
  if (inflateReset(&zstream_) != Z_OK) {
    fail("out of memory");
    return false;
  }
  memberStart_ = offset();
  memberOutput_ = inflated_;
  memberHeld_ = true;
  phase_ = inflater_ == Inflater::IsaL ? Phase::Header : Phase::Zlib;
  state_ = State::Member;
  return true;
}

void GzipFileSource::redoWithZlib() {
  // The output not yet delivered is dropped: zlib makes it again, the same
  // bytes as far as the data is sound.
  inflated_ = released_ = delivered_;
  skip_ = delivered_ - memberOutput_;
  failure_.clear();
  state_ = State::Member;
  phase_ = Phase::Zlib;
  if (skip_ > 0 && scratch_ == nullptr) {
    scratch_.reset(new (std::nothrow) unsigned char[kScratchSize]);
    if (scratch_ == nullptr) {
      fail("out of memory");
      return;
    }
  }
  if (inflateReset(&zstream_) != Z_OK) {
    fail("out of memory");
    return;
  }
  if (memberHeld_ && memberStart_ >= blockOffset_) {
    blockBegin_ = static_cast<uint32_t>(memberStart_ - blockOffset_);
    return;
  }
  if (lseek(fd_, static_cast<off_t>(memberStart_), SEEK_SET) < 0) {
    fail(std::string("read error: ") + std::strerror(errno) + atOffset(memberStart_));
    return;
  }
  blockOffset_ = memberStart_;
  blockBegin_ = blockEnd_ = 0;
  fileEnded_ = false;
}

void GzipFileSource::inflateWithIsaL() {
  if (available() == 0 && !fileEnded_) {
    // On a pipe, a member that fills the block goes to zlib while its
    // bytes are all still there.
    if (!seekable_ && memberHeld_ && blockEnd_ == blockSize_ && memberStart_ == blockOffset_) {
      redoWithZlib();
      return;
    }
    if (!fill(1)) {  // zlib reads the member again and meets the failure itself
      redoWithZlib();
      return;
    }
  }
  if (inflated_ - delivered_ == ringSize_ && !growRing()) {
    inflated_ = released_;
    fail("out of memory");
    return;
  }
  const uint32_t at = static_cast<uint32_t>(inflated_ % ringSize_);
  const uint64_t free = ringSize_ - (inflated_ - delivered_);
  const uint32_t room = static_cast<uint32_t>(free < ringSize_ - at ? free : ringSize_ - at);
  inflate_state& state = *isal_;
  state.next_in = block_.get() + blockBegin_;
  state.avail_in = available();
  state.next_out = ring_.get() + at;
  state.avail_out = room;
  const int status = isal_inflate(&state);
  const uint32_t produced = room - state.avail_out;
  const uint32_t consumed = available() - state.avail_in;
  if (status != ISAL_DECOMP_OK) {
    redoWithZlib();
    return;
  }
  inflated_ += produced;
  if (state.block_state == ISAL_BLOCK_FINISH) {  // the trailer's CRC and length matched
    // The whole bytes ISA-L read ahead of the member's end are given back.
    const uint32_t unused = static_cast<uint32_t>(state.read_in_length / 8);
    blockBegin_ = blockBegin_ + consumed - unused;
    released_ = inflated_;
    state_ = State::BetweenMembers;
    return;
  }
  blockBegin_ += consumed;
  if (produced == 0 && consumed == 0) {  // the file ended inside the member, or ISA-L stalls
    redoWithZlib();
    return;
  }
  if (inflated_ > heldBack_ && inflated_ - heldBack_ > released_) released_ = inflated_ - heldBack_;
}

void GzipFileSource::inflateWithZlib() {
  if (available() == 0) {
    compact();
    if (!fill(1)) {
      released_ = inflated_;  // a read error: what was inflated is sound
      return;
    }
    // At the file's end zlib is still called without input: it may hold
    // output its last call had no room for.
  }
  // Room after the ring's write position, up to the oldest byte not yet out.
  // A full ring is grown; at its largest it is never full, as it then holds
  // more than heldBack_ bytes, some of them released. Output delivered
  // before the member went to zlib again goes to the scratch buffer.
  unsigned char* out;
  uint32_t room;
  if (skip_ > 0) {
    out = scratch_.get();
    room = skip_ < kScratchSize ? static_cast<uint32_t>(skip_) : kScratchSize;
  } else {
    if (inflated_ - delivered_ == ringSize_ && !growRing()) {
      inflated_ = released_;
      fail("out of memory");
      return;
    }
    const uint32_t at = static_cast<uint32_t>(inflated_ % ringSize_);
    const uint64_t free = ringSize_ - (inflated_ - delivered_);
    room = static_cast<uint32_t>(free < ringSize_ - at ? free : ringSize_ - at);
    out = ring_.get() + at;
  }
  zstream_.next_in = block_.get() + blockBegin_;
  zstream_.avail_in = available();
  zstream_.next_out = out;
  zstream_.avail_out = room;
  // Z_BLOCK: zlib returns once it has read the header, for ISA-L to go on.
  const int status = inflate(&zstream_, phase_ == Phase::Header ? Z_BLOCK : Z_NO_FLUSH);
  const uint32_t produced = room - zstream_.avail_out;
  const bool progressed = produced > 0 || zstream_.avail_in < available();
  blockBegin_ = blockEnd_ - zstream_.avail_in;
  if (skip_ > 0) {
    skip_ -= produced;
  } else {
    inflated_ += produced;
  }
  if (phase_ == Phase::Header && status == Z_OK && (zstream_.data_type & 128) != 0) {
    isal_inflate_reset(isal_.get());
    isal_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    phase_ = Phase::Body;
    return;
  }
  // Whatever the status, the bytes more than heldBack_ before the end of the
  // output so far may go out; on damage the rest is dropped.
  if (inflated_ > heldBack_ && inflated_ - heldBack_ > released_) released_ = inflated_ - heldBack_;
  switch (status) {
    case Z_OK:
    case Z_BUF_ERROR:  // every byte given was taken; more follow
      if (progressed) break;
      if (available() == 0 && fileEnded_) {  // a file cut short: what was inflated is sound
        released_ = inflated_;
        fail("the file ends inside its compressed data (truncated gzip file)" + atOffset(offset()));
      } else {
        inflated_ = released_;
        fail("read error: invalid compressed data" + atOffset(offset()));
      }
      break;
    case Z_STREAM_END:  // the member passed its CRC and length checks
      released_ = inflated_;
      state_ = State::BetweenMembers;
      break;
    case Z_MEM_ERROR:
      inflated_ = released_;
      fail("out of memory");
      break;
    default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR: the held-back bytes go
      inflated_ = released_;
      fail(std::string("read error: ") + (zstream_.msg != nullptr ? zstream_.msg : "invalid compressed data") +
           atOffset(offset()));
      break;
  }
}

bool GzipFileSource::growRing() {
  const uint32_t size = ringSize_ < largestRing_ / 2 ? ringSize_ * 2 : largestRing_;
  std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[size]);
  if (grown == nullptr) return false;
  // The bytes not yet out, each to its place in the larger ring.
  for (uint64_t i = delivered_; i < inflated_;) {
    const uint32_t from = static_cast<uint32_t>(i % ringSize_);
    const uint32_t to = static_cast<uint32_t>(i % size);
    uint64_t count = inflated_ - i;
    if (count > ringSize_ - from) count = ringSize_ - from;
    if (count > size - to) count = size - to;
    std::memcpy(grown.get() + to, ring_.get() + from, static_cast<size_t>(count));
    i += count;
  }
  ring_ = std::move(grown);
  ringSize_ = size;
  return true;
}

int32_t GzipFileSource::copyReleased(unsigned char* out, int32_t room) {
  int32_t copied = 0;
  while (copied < room && delivered_ < released_) {
    const uint32_t at = static_cast<uint32_t>(delivered_ % ringSize_);
    uint64_t count = released_ - delivered_;
    if (count > ringSize_ - at) count = ringSize_ - at;
    if (count > static_cast<uint64_t>(room - copied)) count = static_cast<uint64_t>(room - copied);
    std::memcpy(out + copied, ring_.get() + at, static_cast<size_t>(count));
    copied += static_cast<int32_t>(count);
    delivered_ += count;
  }
  return copied;
}

void GzipFileSource::startNextMember() {
  if (!fill(2)) return;
  if (available() == 0) {
    state_ = State::Ended;  // the last member ended with the file: a clean end
  } else if (available() >= 2 && isGzipMagic(block_.get() + blockBegin_)) {
    beginMember();
  } else {
    failTrailingBytes();
  }
}

void GzipFileSource::failTrailingBytes() {
  const uint64_t start = offset();
  // Zero bytes are named as such: padding, or what a crash leaves in place
  // of data that never reached the disk. Either way they are not read.
  bool allZero = true;
  for (;;) {
    for (uint32_t i = blockBegin_; allZero && i < blockEnd_; ++i) allZero = block_[i] == 0;
    if (!allZero || fileEnded_) break;
    blockOffset_ += blockEnd_;
    blockBegin_ = blockEnd_ = 0;
    if (!fill(1)) return;
  }
  if (allZero) {
    fail("the file ends in " + std::to_string(offset() + available() - start) +
         " zero bytes after its last complete gzip member, from byte offset " + std::to_string(start) +
         " (padding or lost data; not read)");
  } else {
    fail("the bytes after the last complete gzip member are not another gzip member (trailing garbage)" +
         atOffset(start));
  }
}

int32_t GzipFileSource::read(unsigned char* buffer, int32_t capacity) {
  int32_t done = 0;
  while (done < capacity) {
    if (delivered_ < released_) {
      done += copyReleased(buffer + done, capacity - done);
      continue;
    }
    switch (state_) {
      case State::Start:
        detectFormat();
        break;
      case State::Plain:
        done += copyPlain(buffer + done, capacity - done);
        break;
      case State::Member:
        if (phase_ == Phase::Body) {
          inflateWithIsaL();
        } else {
          inflateWithZlib();
        }
        break;
      case State::BetweenMembers:
        startNextMember();
        break;
      case State::Ended:
        return done;
      case State::Failed:
        // The bytes before the fault first; -1 from the next call on.
        return done > 0 ? done : -1;
    }
  }
  return done;
}
