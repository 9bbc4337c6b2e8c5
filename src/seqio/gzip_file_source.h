// The content of one input file, read with read(2) in large blocks: a file
// that starts with the gzip magic bytes (0x1F 0x8B) is inflated member after
// member; any other file is delivered unchanged.
//
// zlib reads each member's header; ISA-L, about three times faster, inflates
// its deflate data and checks its trailer. Whenever ISA-L reports anything
// but a sound member (damaged data, a failed check, the file ending or a read
// failing inside the member), the member is inflated once more by zlib from
// its start, so that every failure is zlib's, with its message and offset,
// and what goes out before it is what zlib alone delivers. For that the
// member's bytes stay in the read block while it fits there; a larger member
// is read again from its start (a regular file), or, on a pipe, inflated by
// zlib once it outgrows the block.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "seqio/byte_source.h"

struct inflate_state;

class GzipFileSource final : public ByteSource {
 public:
  // The bytes of a member's output held back until it has passed its checks
  // (see read()).
  static constexpr uint32_t kHeldBack = 1u << 20;

  // What inflates the deflate data: ISA-L with zlib behind it (above), or
  // zlib alone (tests and fuzzing compare the two).
  enum class Inflater { IsaL, Zlib };

  // Opens `path` for reading. Returns null, with the reason (strerror text,
  // or "out of memory") in `error`, when it cannot. `heldBack` replaces
  // kHeldBack (tests and fuzzing take a few KiB, to reach its edges with
  // small inputs); taken as 1 to 1 GiB.
  static std::unique_ptr<GzipFileSource> open(const std::string& path, std::string& error,
                                              uint32_t heldBack = kHeldBack, Inflater inflater = Inflater::IsaL);
  // The same over an open descriptor, which the source then owns (and
  // closes, also when it returns null).
  static std::unique_ptr<GzipFileSource> fromDescriptor(int fd, std::string& error,
                                                        uint32_t heldBack = kHeldBack,
                                                        Inflater inflater = Inflater::IsaL);

  ~GzipFileSource() override;
  GzipFileSource(const GzipFileSource&) = delete;
  GzipFileSource& operator=(const GzipFileSource&) = delete;

  // Full reads as ByteSource says. A gzip file ends cleanly only right after
  // a complete member; failures, each naming the file offset where it was
  // met: a read error; damaged compressed data or a failed CRC or length
  // check; the file ending inside a member; and bytes after the last
  // complete member that do not start another one, zero bytes included.
  //
  // Damaged compressed data often inflates to garbage before zlib can tell
  // (a flipped bit may show only in the CRC at the member's end), and
  // garbage read as records would be reported as malformed records instead
  // of the damage. So a member's output is held back by heldBack bytes
  // until the member has passed its checks: a damaged member delivers its
  // output only up to heldBack bytes before the point where the damage was
  // found (a member of up to heldBack bytes nothing), then fails. This
  // depends on the input alone. A file cut short or a read error delivers
  // everything inflated before it, as nothing read was found wrong.
  int32_t read(unsigned char* buffer, int32_t capacity) override;
  std::string failure() const override { return failure_; }
  uint64_t bytesConsumed() const override { return consumed_.load(std::memory_order_relaxed); }

  // The file's size when it was opened; 0 when it is not a regular file.
  uint64_t fileSize() const { return fileSize_; }

 private:
  enum class State { Start, Plain, Member, BetweenMembers, Ended, Failed };
  // Where the current member is: zlib reading its header, ISA-L inflating
  // its data, or zlib inflating all of it.
  enum class Phase { Header, Body, Zlib };

  GzipFileSource(int fd, uint64_t fileSize, bool seekable, std::unique_ptr<unsigned char[]> block,
                 uint32_t blockSize, uint32_t heldBack, Inflater inflater);

  // Bytes of the block not yet taken.
  uint32_t available() const { return blockEnd_ - blockBegin_; }
  // File offset of the next byte not yet taken.
  uint64_t offset() const { return blockOffset_ + blockBegin_; }
  // Reads until at least `count` bytes are available or the file ends;
  // false when it failed (a read error).
  bool fill(uint32_t count);
  // The first byte of the block that must stay: the current member's start
  // while it may be inflated again, else the next byte not yet taken.
  uint32_t keepFrom() const;
  // Drops the bytes before keepFrom(), moving the rest to the front.
  void compact();

  void detectFormat();
  int32_t copyPlain(unsigned char* out, int32_t room);
  // Starts a member at the next byte (its magic bytes).
  bool beginMember();
  // Inflates more of the current member into the ring of output: with zlib
  // (its header, or all of it), or with ISA-L.
  void inflateWithZlib();
  void inflateWithIsaL();
  // Gives the member to zlib from its start; the output already delivered
  // is made again and dropped.
  void redoWithZlib();
  // Doubles the ring (up to its largest size), keeping the bytes not yet
  // out; false when it cannot be allocated.
  bool growRing();
  // Copies up to `room` released bytes of the ring to `out`.
  int32_t copyReleased(unsigned char* out, int32_t room);
  void startNextMember();
  void failTrailingBytes();
  void fail(const std::string& reason);

  int fd_;
  uint64_t fileSize_;
  std::unique_ptr<unsigned char[]> block_;
  uint32_t blockSize_;
  uint32_t blockBegin_ = 0;  // next byte to take
  uint32_t blockEnd_ = 0;    // bytes held
  uint64_t blockOffset_ = 0;  // file offset of block_[0]
  bool fileEnded_ = false;
  bool seekable_;
  uint64_t readEnd_ = 0;  // file offset after the furthest byte read
  State state_ = State::Start;
  Inflater inflater_;
  Phase phase_ = Phase::Zlib;
  z_stream zstream_{};
  bool inflating_ = false;  // zstream_ initialised
  std::unique_ptr<inflate_state> isal_;
  uint64_t memberStart_ = 0;   // file offset of the current member
  uint64_t memberOutput_ = 0;  // output before it
  bool memberHeld_ = false;    // its bytes from memberStart_ are in the block
  // Output of a member given to zlib again that was delivered already, and
  // where it is inflated to be dropped.
  uint64_t skip_ = 0;
  std::unique_ptr<unsigned char[]> scratch_;
  // Inflated output, a ring of ringSize_ bytes; the counters run over all
  // output: bytes before `delivered_` went out, those before `released_` may.
  std::unique_ptr<unsigned char[]> ring_;
  uint32_t ringSize_ = 0;
  uint32_t heldBack_;
  uint32_t largestRing_;  // heldBack_ and room to inflate into
  uint64_t delivered_ = 0;
  uint64_t released_ = 0;
  uint64_t inflated_ = 0;
  std::string failure_;
  std::atomic<uint64_t> consumed_{0};
};
