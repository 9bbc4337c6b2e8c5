// The reader's file source: plain files as they are, gzip files member after
// member, and every way a gzip file can be damaged, cut or followed by other
// bytes ending in a failure that names the byte offset. What comes out must
// not depend on how the caller chunks its reads, nor on whether ISA-L (with
// zlib behind it for damaged members) or zlib alone inflates.
#include "seqio/gzip_file_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

// Everything a source delivers, read `chunk` bytes at a time, and how it ended.
struct Reading {
  std::string content;
  int32_t last = 0;  // 0 or -1
  std::string failure;
};

using Inflater = GzipFileSource::Inflater;
constexpr Inflater kInflaters[] = {Inflater::IsaL, Inflater::Zlib};
const char* nameOf(Inflater inflater) { return inflater == Inflater::IsaL ? "ISA-L" : "zlib"; }

Reading readAll(const std::string& path, int32_t chunk, uint32_t heldBack = GzipFileSource::kHeldBack,
                Inflater inflater = Inflater::IsaL) {
  std::string error;
  std::unique_ptr<GzipFileSource> source = GzipFileSource::open(path, error, heldBack, inflater);
  if (source == nullptr) throw std::runtime_error("cannot open " + path + ": " + error);
  Reading r;
  std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
  for (;;) {
    const int32_t n = source->read(buffer.data(), chunk);
    if (n <= 0) {
      r.last = n;
      break;
    }
    r.content.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    // Full reads: a short one only where the content ends or fails.
    if (n < chunk) {
      r.last = source->read(buffer.data(), chunk);
      EXPECT_LE(r.last, 0) << "a short read was followed by more content";
      break;
    }
  }
  // The end state is final.
  EXPECT_EQ(source->read(buffer.data(), chunk), r.last);
  r.failure = source->failure();
  EXPECT_EQ(r.failure.empty(), r.last == 0);
  return r;
}

// `text` compressed by zlib as one gzip member at `level`.
std::string member(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string records(int count, const std::string& prefix) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "@" + prefix + std::to_string(i) + "\nACGTTGCA\n+\nIIIIIIII\n";
  return text;
}

std::string flipped(std::string bytes, size_t at, unsigned char mask = 0x01) {
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  return bytes;
}

std::string offsetText(size_t offset) { return "at byte offset " + std::to_string(offset); }

TEST(GzipFileSource, CleanEndsAndFailuresNamingTheOffset) {
  const std::string lane1 = records(5, "a");
  const std::string lane2 = records(5, "b");
  const std::string m1 = member(lane1);
  const std::string m2 = member(lane2);
  const std::string empty = member("");
  const std::string truncated = "the file ends inside its compressed data (truncated gzip file) ";
  const struct {
    const char* label;
    std::string file;
    std::string content;  // delivered in full before the end
    std::string failure;  // empty: a clean end
  } cases[] = {
      {"plain file", lane1, lane1, ""},
      {"empty file", "", "", ""},
      {"a lone magic byte is plain", "\x1f", "\x1f", ""},
      {"plain file starting like gzip's second byte", "\x8b\x1f" + lane1, "\x8b\x1f" + lane1, ""},
      {"one member", m1, lane1, ""},
      {"two members", m1 + m2, lane1 + lane2, ""},
      {"stored member", member(lane1, 0), lane1, ""},
      {"an empty member alone", empty, "", ""},
      {"empty members around and between", empty + m1 + empty + empty + m2 + empty, lane1 + lane2, ""},
      {"second member's first byte damaged", m1 + flipped(m2, 0), lane1,
       "the bytes after the last complete gzip member are not another gzip member (trailing garbage) " +
           offsetText(m1.size())},
      {"trailing garbage", m1 + "garbage\n", lane1,
       "the bytes after the last complete gzip member are not another gzip member (trailing garbage) " +
           offsetText(m1.size())},
      {"a single trailing byte", m1 + "\x1f", lane1,
       "the bytes after the last complete gzip member are not another gzip member (trailing garbage) " +
           offsetText(m1.size())},
      {"trailing zero bytes", m1 + std::string(512, '\0'), lane1,
       "the file ends in 512 zero bytes after its last complete gzip member, from byte offset " +
           std::to_string(m1.size()) + " (padding or lost data; not read)"},
      {"zero bytes, then more", m1 + std::string(512, '\0') + "x", lane1,
       "the bytes after the last complete gzip member are not another gzip member (trailing garbage) " +
           offsetText(m1.size())},
      {"truncated in the header", m1.substr(0, 5), "", truncated + offsetText(5)},
      {"truncated in the second member's header", m1 + m2.substr(0, 2), lane1,
       truncated + offsetText(m1.size() + 2)},
      {"truncated in the trailer", m1.substr(0, m1.size() - 3), lane1, truncated + offsetText(m1.size() - 3)},
      {"CRC error", flipped(m1, m1.size() - 8), "", "read error: incorrect data check " + offsetText(m1.size() - 4)},
      {"length error", flipped(m1, m1.size() - 4), "",
       "read error: incorrect length check " + offsetText(m1.size())},
      {"CRC error in the second member", m1 + flipped(m2, m2.size() - 8), lane1,
       "read error: incorrect data check " + offsetText(m1.size() + m2.size() - 4)},
      {"bad compression method", flipped(m1, 2), "",
       "read error: unknown compression method " + offsetText(4)},
      {"gzip magic, then garbage", "\x1f\x8b" + std::string(100, 'z'), "",
       "read error: unknown compression method " + offsetText(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.file("in");
    writeFile(path, c.file);
    for (const Inflater inflater : kInflaters) {
      for (int32_t chunk : {1, 7, 16384, 1 << 20}) {
        SCOPED_TRACE(std::string(nameOf(inflater)) + ", chunks of " + std::to_string(chunk));
        const Reading r = readAll(path, chunk, GzipFileSource::kHeldBack, inflater);
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.last, c.failure.empty() ? 0 : -1);
      }
    }
  }
}

TEST(GzipFileSource, DamagedDataIsHeldBackAndTruncatedDataIsNot) {
  // A member cut in its deflate data delivers what inflated before the cut;
  // one with damaged deflate data or a failed CRC delivers nothing of its
  // last heldBack bytes of output before the damage was found. Small
  // windows wrap the ring of output many times. The member is larger than
  // the read block, so ISA-L's reading is redone by zlib from the file.
  std::string text = records(60000, "r");  // about 1.7 MB, beyond the default window
  ASSERT_GT(text.size(), GzipFileSource::kHeldBack + 100000);
  const std::string m = member(text);
  for (uint32_t held : {1u, 1000u, 65536u, GzipFileSource::kHeldBack}) {
    SCOPED_TRACE("held back " + std::to_string(held));
    const struct {
      const char* label;
      std::string file;
      size_t minDelivered, maxDelivered;
      const char* failureStart;
    } cases[] = {
        {"cut in the middle", m.substr(0, m.size() / 2), text.size() / 3, text.size(),
         "the file ends inside its compressed data"},
        {"CRC error", flipped(m, m.size() - 8), text.size() - held, text.size() - held,
         "read error: incorrect data check"},
        {"deflate data damaged near its end", flipped(m, m.size() - 100, 0x55), 0, text.size(),
         "read error: "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      TempDir dir;
      const std::string path = dir.file("in.gz");
      writeFile(path, c.file);
      // zlib alone, the reading every other must match to the byte.
      const Reading expected = readAll(path, 13, held, Inflater::Zlib);
      for (const Inflater inflater : kInflaters) {
      for (int32_t chunk : {13, 16384, 1 << 20}) {
        SCOPED_TRACE(std::string(nameOf(inflater)) + ", chunks of " + std::to_string(chunk));
        const Reading r = readAll(path, chunk, held, inflater);
        EXPECT_GE(r.content.size(), c.minDelivered);
        // The damage is found within 64 KiB of output: a small window lets
        // garbage out, a larger one does not.
        if (held >= 65536) {
          EXPECT_LE(r.content.size(), c.maxDelivered);
          EXPECT_EQ(r.content, text.substr(0, r.content.size())) << "garbage delivered";
        }
        EXPECT_EQ(r.failure.rfind(c.failureStart, 0), 0u) << r.failure;
        EXPECT_EQ(r.content, expected.content) << "depends on the chunking or the inflater";
        EXPECT_EQ(r.failure, expected.failure);
      }
      }
    }
  }
}

// A gzip member of `text` of exactly `size` bytes, made so by a file name
// in its header (flag FNAME), which readers skip.
std::string memberOfSize(const std::string& text, size_t size) {
  const std::string plain = member(text);
  const size_t nameLength = size - plain.size() - 1;
  return plain.substr(0, 3) + '\x08' + plain.substr(4, 6) + std::string(nameLength, 'n') + '\0' +
         plain.substr(10);
}

TEST(GzipFileSource, MemberBoundariesAroundTheReadBlock) {
  // The source reads the file in blocks of 256 KiB; end the first member
  // just before, at and just after a block's end, so that the next member's
  // magic bytes straddle it or start the next block.
  const std::string second = member("@x\nA\n");
  for (size_t size : {262142u, 262143u, 262144u, 262145u}) {
    SCOPED_TRACE("first member of " + std::to_string(size) + " bytes");
    const std::string first = memberOfSize("@a\nAC\n", size);
    ASSERT_EQ(first.size(), size);
    TempDir dir;
    const std::string path = dir.file("in.gz");
    for (const Inflater inflater : kInflaters) {
      SCOPED_TRACE(nameOf(inflater));
      writeFile(path, first + second);
      const Reading r = readAll(path, 16384, GzipFileSource::kHeldBack, inflater);
      EXPECT_EQ(r.content, "@a\nAC\n@x\nA\n");
      EXPECT_EQ(r.failure, "");
      writeFile(path, first + "\x1f");
      EXPECT_EQ(readAll(path, 16384, GzipFileSource::kHeldBack, inflater).failure,
                "the bytes after the last complete gzip member are not another gzip member (trailing garbage) " +
                    offsetText(size));
    }
  }
}

TEST(GzipFileSource, OpenAndReadErrorsAndTheBytesConsumed) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(GzipFileSource::open(dir.file("missing"), error), nullptr);
  EXPECT_EQ(error, "No such file or directory");

  // A directory opens but cannot be read.
  std::unique_ptr<GzipFileSource> directory = GzipFileSource::open(dir.path(), error);
  ASSERT_NE(directory, nullptr);
  unsigned char buffer[64];
  EXPECT_EQ(directory->read(buffer, sizeof buffer), -1);
  EXPECT_EQ(directory->failure(), "read error: Is a directory at byte offset 0");

  const std::string file = member(records(20000, "r"));
  writeFile(dir.file("in.gz"), file);
  std::unique_ptr<GzipFileSource> source = GzipFileSource::open(dir.file("in.gz"), error);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->fileSize(), file.size());
  EXPECT_EQ(source->bytesConsumed(), 0u);
  ASSERT_EQ(source->read(buffer, sizeof buffer), 64);
  EXPECT_GT(source->bytesConsumed(), 0u);
  while (source->read(buffer, sizeof buffer) > 0) {
  }
  EXPECT_EQ(source->bytesConsumed(), file.size());
  EXPECT_EQ(source->failure(), "");
}

TEST(GzipFileSource, PipesDeliveringFewBytesAtATime) {
  // A FIFO (process substitution, a decompressing pipe) hands out what was
  // written so far: the magic bytes and the members arrive in pieces.
  TempDir dir;
  const std::string path = dir.file("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string text = records(3000, "f");
  const std::string bytes = member(text.substr(0, 1000)) + member(text.substr(1000));
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    size_t at = 0;
    for (size_t piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
      const size_t n = std::min(piece, bytes.size() - at);
      if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
  });
  std::string error;
  std::unique_ptr<GzipFileSource> source = GzipFileSource::open(path, error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_EQ(source->fileSize(), 0u);
  std::string content;
  unsigned char buffer[4096];
  int32_t n;
  while ((n = source->read(buffer, sizeof buffer)) > 0) content.append(reinterpret_cast<char*>(buffer), n);
  writer.join();
  EXPECT_EQ(n, 0) << source->failure();
  EXPECT_EQ(content, text);
}

TEST(GzipFileSource, PipesGiveDamagedMembersToZlibAsFilesDo) {
  // On a pipe a member cannot be read again: one held in the read block is
  // inflated again from there; one that outgrows the block (stored, 1.7 MB)
  // goes to zlib before any of it is let go. Either way the reading is
  // zlib's own reading of the same bytes as a file.
  const std::string text = records(60000, "p");
  const std::string packed = member(text);
  const std::string stored = member(text, 0);
  ASSERT_LT(packed.size(), 200000u);
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"sound member held in the block", packed + member("@z\nA\n")},
      {"damaged near its end, held in the block", flipped(packed, packed.size() - 100, 0x55)},
      {"CRC error, held in the block", flipped(packed, packed.size() - 8)},
      {"sound stored member beyond the block", stored + packed},
      {"CRC error in a stored member beyond the block", flipped(stored, stored.size() - 8)},
      {"cut inside a stored member beyond the block", stored.substr(0, stored.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    writeFile(dir.file("in.gz"), c.bytes);
    const Reading expected = readAll(dir.file("in.gz"), 16384, 65536, Inflater::Zlib);
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      for (size_t at = 0; at < c.bytes.size();) {
        const ssize_t n = ::write(fd, c.bytes.data() + at, c.bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    const Reading r = readAll(path, 16384, 65536, Inflater::IsaL);
    writer.join();
    EXPECT_EQ(r.content.size(), expected.content.size());
    EXPECT_TRUE(r.content == expected.content);
    EXPECT_EQ(r.failure, expected.failure);
  }
}

TEST(GzipFileSource, BytesConsumedCanBeWatchedFromAnotherThread) {
  // A progress line reads the count while the reader's thread reads on
  // (run under ThreadSanitizer by make tsan).
  TempDir dir;
  std::string bytes;
  for (int part = 0; part < 8; ++part) bytes += member(records(20000, "p" + std::to_string(part)));
  writeFile(dir.file("in.gz"), bytes);
  std::string error;
  std::unique_ptr<GzipFileSource> source = GzipFileSource::open(dir.file("in.gz"), error);
  ASSERT_NE(source, nullptr);
  std::atomic<bool> done{false};
  uint64_t lastSeen = 0;
  bool backwards = false;
  std::thread watcher([&] {
    while (!done.load()) {
      const uint64_t now = source->bytesConsumed();
      backwards = backwards || now < lastSeen;
      lastSeen = now;
    }
  });
  unsigned char buffer[16384];
  while (source->read(buffer, sizeof buffer) > 0) {
  }
  done.store(true);
  watcher.join();
  EXPECT_FALSE(backwards);
  EXPECT_LE(lastSeen, bytes.size());
  EXPECT_EQ(source->bytesConsumed(), bytes.size());
}

}  // namespace
