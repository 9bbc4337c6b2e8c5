// Fuzz target of the sequence reader: the input bytes are read as a plain
// stream, as one gzip member and as two concatenated members. Every record
// must keep the reader's own invariants (texts NUL-terminated, the quality
// as long as the sequence, end states final), and plain input must give the
// records of the reference reading, the gzip forms the same results again.
// Input that starts like gzip is also inflated by ISA-L (with zlib behind
// it) and by zlib alone, which must deliver the same bytes and failure.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reference_reader.h"
#include "seqio/sequence_reader.h"

using fuzz_support::check;

namespace {

std::string text(const ByteString& s) { return s.length == 0 ? std::string() : std::string(s.data, s.length); }

bool terminated(const ByteString& s) {
  return s.data != nullptr && s.capacity >= s.length + 1 && s.data[s.length] == '\0';
}

// One memchr per byte looked for: the C library is not instrumented for
// coverage, so long texts are checked quickly.
bool hasByteOf(const ByteString& s, const char* bytes) {
  for (const char* b = bytes; *b != '\0'; ++b) {
    if (s.length != 0 && std::memchr(s.data, *b, static_cast<size_t>(s.length)) != nullptr) return true;
  }
  return false;
}

// What one readRecord call gave, in the reference reading's terms.
ReferenceRecord observed(const SequenceReader& reader, int32_t result) {
  ReferenceRecord r;
  r.result = result;
  r.lastHeaderChar = reader.lastHeaderChar;
  if (result < 0) return r;
  const SequenceRecord& record = reader.record;
  r.name = text(record.name);
  r.comment = text(record.comment);
  r.seq = text(record.seq);
  r.hasQualityLine = reader.lastHeaderChar == 0;
  if (r.hasQualityLine) r.qual = text(record.qual);
  return r;
}

// Whatever a call returned, every string whose storage exists is
// terminated at its length.
void checkAllTerminated(const SequenceReader& reader) {
  const SequenceRecord& r = reader.record;
  for (const ByteString* s : {&r.name, &r.comment, &r.seq, &r.qual}) {
    if (s->data != nullptr) check(terminated(*s), "a string of the record is not NUL-terminated");
  }
}

void checkRecord(const SequenceReader& reader, int32_t result) {
  const SequenceRecord& r = reader.record;
  check(result == static_cast<int32_t>(r.seq.length), "result is not the sequence length");
  check(terminated(r.seq), "sequence not NUL-terminated");
  check(terminated(r.name), "name not NUL-terminated");
  check(!hasByteOf(r.name, " \t\n\v\f\r"), "whitespace in the name");
  check(!hasByteOf(r.seq, "\n"), "line feed in the sequence");
  if (r.comment.length > 0) {
    check(terminated(r.comment), "comment not NUL-terminated");
    check(!hasByteOf(r.comment, "\n"), "line feed in the comment");
  }
  if (reader.lastHeaderChar == 0) {
    check(r.qual.length == r.seq.length, "quality not as long as the sequence");
    check(terminated(r.qual), "quality not NUL-terminated");
    check(!hasByteOf(r.qual, "\n"), "line feed in the quality");
  } else {
    check(r.qual.length == 0, "quality without a '+' line");
    check(reader.lastHeaderChar == '>' || reader.lastHeaderChar == '@', "bad pending header byte");
  }
}

// Reads `handle` to its end state; checks each record and that the end
// state is final. Every call but the last consumes at least one of the
// `maxBytes` bytes the handle can deliver.
std::vector<ReferenceRecord> readAll(std::unique_ptr<ByteSource> source, size_t maxBytes) {
  std::vector<ReferenceRecord> results;
  SequenceReader* reader = createReader(source.get());
  check(reader != nullptr && reader->stream != nullptr, "reader not created");
  for (;;) {
    check(results.size() <= maxBytes + 1, "more results than input bytes");
    const int32_t result = readRecord(reader);
    if (result < kReadSourceError) fuzz_support::fail("unexpected result " + std::to_string(result));
    checkAllTerminated(*reader);
    if (result >= 0) checkRecord(*reader, result);
    results.push_back(observed(*reader, result));
    if (result == kReadEnd || result == kReadSourceError) {
      for (int again = 0; again < 2; ++again) {
        check(readRecord(reader) == result, "end state left");
        checkAllTerminated(*reader);
      }
      break;
    }
  }
  destroyReader(reader);
  return results;
}

std::vector<ReferenceRecord> readReference(const std::string& input) {
  std::vector<ReferenceRecord> results;
  ReferenceReader reader(input);
  for (;;) {
    results.push_back(reader.next());
    if (results.back().result == -1) return results;
  }
}

bool same(const ReferenceRecord& a, const ReferenceRecord& b) {
  if (a.result != b.result || a.lastHeaderChar != b.lastHeaderChar) return false;
  if (a.result < 0) return true;
  return a.name == b.name && a.comment == b.comment && a.seq == b.seq &&
         a.hasQualityLine == b.hasQualityLine && a.qual == b.qual;
}

void expectSame(const std::vector<ReferenceRecord>& got, const std::vector<ReferenceRecord>& want,
                const char* what) {
  check(got.size() == want.size(), std::string(what) + ": " + std::to_string(got.size()) +
                                       " results, expected " + std::to_string(want.size()));
  for (size_t i = 0; i < got.size(); ++i) {
    if (!same(got[i], want[i])) {
      fuzz_support::fail(std::string(what) + ": call " + std::to_string(i + 1) + " gave " +
                         std::to_string(got[i].result) + ", expected " + std::to_string(want[i].result) +
                         " or other texts");
    }
  }
}

// Delivers the content of another source up to a limit, then ends cleanly.
// Deflate expands up to 1032 times: megabytes of repeated text find nothing
// the first ones do not, yet would take most of the fuzzing time.
class CappedSource : public ByteSource {
 public:
  CappedSource(std::unique_ptr<ByteSource> inner, int64_t limit) : inner_(std::move(inner)), left_(limit) {}
  int32_t read(unsigned char* buffer, int32_t capacity) override {
    if (left_ == 0) return 0;
    const int32_t n = inner_->read(buffer, left_ < capacity ? static_cast<int32_t>(left_) : capacity);
    if (n > 0) left_ -= n;
    return n;
  }
  std::string failure() const override { return inner_->failure(); }
  uint64_t bytesConsumed() const override { return inner_->bytesConsumed(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  int64_t left_;
};

// Everything `source` delivers, read in pieces of `chunk` bytes, up to
// `limit` bytes, and its failure.
std::string deliveredBytes(ByteSource& source, int32_t chunk, int64_t limit, std::string& failure) {
  std::string content;
  std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
  while (static_cast<int64_t>(content.size()) < limit) {
    const int32_t n = source.read(buffer.data(), chunk);
    if (n <= 0) break;
    content.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
  failure = source.failure();
  return content;
}

// Gzip input is read with a window of held-back bytes of up to a few KiB
// (taken from the input), so that small inputs reach the window's edges,
// and up to this much of its content.
constexpr int64_t kInflatedLimit = 128 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Input that starts with the gzip magic is inflated (up to a limit), most
  // often failing; it is checked for the invariants only.
  const bool gzipMagic = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const uint32_t heldBack = size == 0 ? 1 : 1 + data[size - 1] * 29u;
  if (gzipMagic) {
    readAll(std::make_unique<CappedSource>(fuzz_support::openMemory(input, heldBack), kInflatedLimit),
            static_cast<size_t>(kInflatedLimit));
    std::string isalFailure, zlibFailure;
    const int32_t chunk = 1 + static_cast<int32_t>(data[2 % size]) * 97;
    const std::string isal = deliveredBytes(*fuzz_support::openMemory(input, heldBack), chunk, kInflatedLimit,
                                            isalFailure);
    const std::string zlib = deliveredBytes(
        *fuzz_support::openMemory(input, heldBack, GzipFileSource::Inflater::Zlib), chunk, kInflatedLimit,
        zlibFailure);
    check(isal == zlib, "ISA-L and zlib delivered different bytes");
    if (static_cast<int64_t>(isal.size()) < kInflatedLimit) {
      check(isalFailure == zlibFailure, "ISA-L failed with '" + isalFailure + "', zlib with '" + zlibFailure + "'");
    }
    return 0;
  }
  const std::vector<ReferenceRecord> plain = readAll(fuzz_support::openMemory(input), size);
  expectSame(plain, readReference(input), "plain input against the reference reading");
  const size_t split = size == 0 ? 0 : (data[0] * 131u + data[size - 1]) % size;
  const std::string oneMember = fuzz_support::gzipBytes(input);
  const std::string twoMembers = fuzz_support::gzipBytes(input, split);
  expectSame(readAll(fuzz_support::openMemory(oneMember, heldBack), size), plain, "one gzip member");
  expectSame(readAll(fuzz_support::openMemory(twoMembers, heldBack), size), plain, "two gzip members");
  return 0;
}
