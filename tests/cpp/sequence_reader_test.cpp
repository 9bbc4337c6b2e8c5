/*
 * Holds readRecord to its exact results on well-formed, malformed, long and damaged input: a
 * sequence length, or -1 at the end, -2 for a quality that does not match its sequence, -3 when
 * the source fails. Inputs are written to a temporary file, opened by a source and read through a
 * reader that borrows that source, so the source has to outlive the reader. The record lives in
 * the reader and is refilled by the next call, so texts are compared before reading on.
 */
#include "seqio/sequence_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "seqio/gzip_file_source.h"
#include "test_support.h"

using namespace testing_support;

namespace {

std::string text(const ByteString& s) { return std::string(s.data, s.length); }

// One expected readRecord result; the texts are checked for records only,
// a null text is not checked.
struct Expect {
  int32_t result;
  const char* name = nullptr;
  const char* comment = nullptr;
  const char* seq = nullptr;
  const char* qual = nullptr;
};

struct ReaderCase {
  const char* label;
  std::string input;
  std::vector<Expect> expected;  // then -1 for good
};

// A reader over the file at `path`, with the file's source.
class ReaderOnPath {
 public:
  explicit ReaderOnPath(const std::string& path)
      : source_(openSource(path)), reader_(createReader(source_.get())) {}
  ~ReaderOnPath() { destroyReader(reader_); }
  SequenceReader* reader() { return reader_; }
  const GzipFileSource& source() const { return *source_; }

 private:
  // Declared before reader_, so it is open when the reader is created from it, and destroyed only
  // after the destructor body has destroyed the reader.
  std::unique_ptr<GzipFileSource> source_;
  SequenceReader* reader_;
};

// Writes `bytes` as a file (plain or gzip) and reads it with a reader.
class ReaderOnFile : public ReaderOnPath {
 public:
  ReaderOnFile(const TempDir& dir, const std::string& bytes, bool gzip)
      : ReaderOnPath(write(dir, bytes, gzip)) {}

 private:
  // Static because it runs before the base is constructed: the base needs the path of a file that
  // already exists.
  static std::string write(const TempDir& dir, const std::string& bytes, bool gzip) {
    const std::string path = dir.file(gzip ? "in.gz" : "in.txt");
    if (gzip) writeGzip(path, bytes); else writeFile(path, bytes);
    return path;
  }
};

// Every string of the record whose storage exists ends in its terminator,
// whatever the last call returned.
void expectAllTerminated(const SequenceReader* reader) {
  const SequenceRecord& r = reader->record;
  const struct {
    const char* what;
    const ByteString& s;
  } strings[] = {{"name", r.name}, {"comment", r.comment}, {"seq", r.seq}, {"qual", r.qual}};
  for (const auto& each : strings) {
    if (each.s.data == nullptr) continue;
    // Asserted before the terminator is read, since with capacity equal to length that read would
    // be out of bounds.
    ASSERT_GT(each.s.capacity, each.s.length) << each.what;
    EXPECT_EQ(each.s.data[each.s.length], '\0') << each.what << " not terminated";
  }
}

// Replays one table row call by call. The directory is declared before the reader, so the reader
// and its source are gone before the directory is destroyed.
void checkCase(const ReaderCase& c, bool gzip) {
  SCOPED_TRACE(std::string(c.label) + (gzip ? " (gzip)" : " (plain)"));
  TempDir dir;
  ReaderOnFile file(dir, c.input, gzip);
  SequenceReader* reader = file.reader();
  for (size_t i = 0; i < c.expected.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    const Expect& e = c.expected[i];
    const int32_t result = readRecord(reader);
    ASSERT_EQ(result, e.result);
    expectAllTerminated(reader);
    if (result < 0) continue;
    const SequenceRecord& r = reader->record;
    ASSERT_EQ(r.seq.data[r.seq.length], '\0');
    ASSERT_GE(r.seq.capacity, r.seq.length + 1);
    if (e.name) EXPECT_EQ(text(r.name), e.name);
    // An empty comment is not passed through text, as its data pointer may be null.
    if (e.comment) EXPECT_EQ(r.comment.length == 0 ? std::string() : text(r.comment), e.comment);
    if (e.seq) EXPECT_EQ(text(r.seq), e.seq);
    if (e.qual) {
      EXPECT_EQ(r.qual.length, r.seq.length);
      EXPECT_EQ(text(r.qual), e.qual);
      EXPECT_EQ(r.qual.data[r.qual.length], '\0');
    }
  }
  // Every end state is final.
  const int32_t last = c.expected.back().result;
  if (last == -1) EXPECT_EQ(readRecord(reader), -1);
}

// The rows pin down where a record ends. Quality takes whole lines until it is at least as long as
// the sequence: in the row where it is shorter, II takes in @s1 and reaches 5 for 4 bases, giving
// -2, and with that header used up the rest holds no record. After a quality that is too long, the
// next header is still found. Without a plus line the record is returned without quality, and the
// header that ended it starts the next one.
const std::vector<ReaderCase>& readerCases() {
  static const std::vector<ReaderCase> cases = {
      {"empty input", "", {{-1}, {-1}}},
      {"fastq with comment", "@r1 lane 1\nACGT\n+\nIIII\n",
       {{4, "r1", "lane 1", "ACGT", "IIII"}, {-1}}},
      {"fastq with CR LF", "@r1 lane 1\r\nACGT\r\n+\r\nIIII\r\n",
       {{4, "r1", "lane 1", "ACGT", "IIII"}, {-1}}},
      {"CR LF header without comment", "@r1\r\nAC\r\n+\r\nII\r\n", {{2, "r1", "", "AC", "II"}, {-1}}},
      {"fasta, blank line, no final line end", ">s1\nAC\nGT\n\nTT\n>s2 x\nG",
       {{6, "s1", "", "ACGTTT"}, {1, "s2", "x", "G"}, {-1}}},
      {"empty name", "> x\nA\n", {{1, "", "x", "A"}, {-1}}},
      {"bytes before the first header", "junk@r\nA\n+\nI\n", {{1, "r", "", "A", "I"}, {-1}}},
      {"text after plus ignored", "@r\nAC\n+r again\nII\n", {{2, "r", "", "AC", "II"}, {-1}}},
      {"multi-line fastq", "@r\nACGT\nACGT\n+\nIIII\nIIII\n",
       {{8, "r", "", "ACGTACGT", "IIIIIIII"}, {-1}}},
      {"quality longer than sequence", "@r\nAC\n+\nIII\n@s\nG\n+\nI\n", {{-2}, {1, "s", "", "G", "I"}, {-1}}},
      {"quality shorter takes next lines", "@r\nACGT\n+\nII\n@s1\nACGT\n+\nIIII\n", {{-2}, {-1}}},
      {"sequence then header without plus", "@r\nAC\n@s\nG\n+\nI\n",
       {{2, "r", "", "AC"}, {1, "s", "", "G", "I"}, {-1}}},
      {"end right after plus", "@r\nACGT\n+", {{-2}, {-1}}},
      {"end inside quality", "@r\nACGT\n+\nII\n", {{-2}, {-1}}},
      {"lone CR line is kept", ">s\n\r\n", {{1, "s", "", "\r"}, {-1}}},
      {"name ended by tab", "@r1\ta b\nA\n+\nI\n", {{1, "r1", "a b", "A", "I"}, {-1}}},
      {"spaces inside sequence stay", ">s\nAC GT\n", {{5, "s", "", "AC GT"}, {-1}}},
      {"end inside header line", "@r1", {{0, "r1", "", ""}, {-1}}},
      {"header byte mid-line ends nothing", ">s\nA>C\n", {{3, "s", "", "A>C"}, {-1}}},
      {"empty fastq record", "@r\n\n+\n\n@s\nA\n+\nI\n", {{0, "r", "", "", ""}, {1, "s", "", "A", "I"}, {-1}}},
  };
  return cases;
}

TEST(SequenceReader, TableOfInputsPlainAndGzip) {
  for (const ReaderCase& c : readerCases()) {
    checkCase(c, false);
    checkCase(c, true);
  }
}

// Strings get no storage while there is nothing to put in them, so code that looks at the record
// after -1 may meet null pointers.
TEST(SequenceReader, EmptyInputLeavesStoragesAbsent) {
  TempDir dir;
  ReaderOnFile file(dir, "", false);
  EXPECT_EQ(readRecord(file.reader()), -1);
  const SequenceRecord& r = file.reader()->record;
  EXPECT_EQ(r.name.data, nullptr);
  EXPECT_EQ(r.comment.data, nullptr);
  EXPECT_EQ(r.seq.data, nullptr);
  EXPECT_EQ(r.qual.data, nullptr);
}

TEST(SequenceReader, AbsentHandleIsASourceErrorForever) {
  SequenceReader* reader = createReader(nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(readRecord(reader), -3);
  EXPECT_EQ(readRecord(reader), -3);
  destroyReader(reader);
}

TEST(SequenceReader, StreamFieldsShareOneWord) {
  SequenceReader* reader = createReader(nullptr);
  SequenceStream& stream = *reader->stream;
  EXPECT_EQ(stream.bufferSize, 16384);
  EXPECT_EQ(stream.atEnd, 0);
  EXPECT_EQ(reader->lastHeaderChar, 0);
  EXPECT_EQ(readRecord(reader), -3);  // sets the flag
  // The flag is the low 2 bits of the word after `end`, the size the upper 30.
  uint32_t word;
  // A bit-field has no address, so the shared word is reached from the member before it. After the
  // failed read it is 16384 * 4 + 1 = 65537.
  std::memcpy(&word, reinterpret_cast<const char*>(&stream.end) + sizeof stream.end, sizeof word);
  EXPECT_EQ(word & 3u, 1u);
  EXPECT_EQ(word >> 2, 16384u);
  EXPECT_EQ(stream.bufferSize, 16384);
  destroyReader(reader);
}

// 255 bytes and a terminator would fit in 256, yet the storage is expected to go to the next power
// of two, 512.
TEST(SequenceReader, SequenceOf255BytesGrowsTo512) {
  TempDir dir;
  ReaderOnFile file(dir, ">s\n" + std::string(255, 'A') + "\n", false);
  EXPECT_EQ(readRecord(file.reader()), 255);
  EXPECT_EQ(file.reader()->record.seq.capacity, 512u);
}

TEST(SequenceReader, LinesLongerThanTheBufferAndManyRecords) {
  // Lines straddle the 16384-byte buffer many times over.
  std::string input;
  std::vector<std::string> seqs;
  for (int i = 0; i < 40; ++i) {
    // Lengths run from 1000 to 39883, and from i = 16 on (16952) a sequence alone exceeds the
    // buffer. The N set in the middle of equal letters would show pieces joined in the wrong
    // order.
    std::string seq(1000 + i * 997, "ACGT"[i % 4]);
    seq[seq.size() / 2] = 'N';
    seqs.push_back(seq);
    input += "@read" + std::to_string(i) + " c\n" + seq + "\n+\n" + std::string(seq.size(), 'F') + "\n";
  }
  for (bool gzip : {false, true}) {
    TempDir dir;
    ReaderOnFile file(dir, input, gzip);
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(readRecord(file.reader()), static_cast<int32_t>(seqs[i].size()));
      EXPECT_EQ(text(file.reader()->record.name), "read" + std::to_string(i));
      EXPECT_EQ(text(file.reader()->record.seq), seqs[i]);
    }
    EXPECT_EQ(readRecord(file.reader()), -1);
  }
}

// The member boundary falls inside the sequence of b, after G. Reading GT shows that it ends
// neither the line nor the record.
TEST(SequenceReader, ConcatenatedGzipMembersReadAsOne) {
  TempDir dir;
  const std::string path = dir.file("two.gz");
  writeFile(path, gzipBytes("@a\nAC\n+\nII\n@b\nG") + gzipBytes("T\n+\nJJ\n"));
  ReaderOnPath file(path);
  SequenceReader* reader = file.reader();
  EXPECT_EQ(readRecord(reader), 2);
  EXPECT_EQ(readRecord(reader), 2);
  EXPECT_EQ(text(reader->record.seq), "GT");
  EXPECT_EQ(text(reader->record.qual), "JJ");
  EXPECT_EQ(readRecord(reader), -1);
}

// A gzip file whose content inflates in full and then fails its CRC check.
std::string gzipWithBadCrc(const std::string& text) {
  std::string gz = gzipBytes(text);
  // The last 8 bytes of a gzip member are the CRC and the length, so this flips one bit of the CRC
  // and leaves the compressed data intact.
  gz[gz.size() - 8] ^= 0x01;
  return gz;
}

TEST(SequenceReader, StringsStayTerminatedWhenASourceErrorCutsThem) {
  // The read of each part of a record ends on the source error. A damaged
  // member delivers its output up to kHeldBack bytes before the damage, so
  // the part cut runs on past that. A string grown earlier over longer
  // content of other bytes shows a missing terminator as that content;
  // freshly grown storage shows it in the checking builds, which fill grown
  // memory with a non-zero pattern.
  const size_t cut = GzipFileSource::kHeldBack;
  const std::string grownComment = "@a " + std::string(400000, 'x') + "\nAC\n+\nII\n";
  const struct {
    const char* label;
    std::string text;
    std::vector<int32_t> results;  // then -3 again
  } cases[] = {
      {"comment after a form feed", "@g1\f" + std::string(cut + 38000, 'c'), {0, -3}},
      {"the same, all of it held back", "@g1\f" + std::string(38000, 'c'), {-3}},
      {"comment, storage grown before", grownComment + "@g1\f" + std::string(cut + 38000, 'c'), {2, 0, -3}},
      {"name", "@" + std::string(cut + 30000, 'n'), {-3}},
      {"name, storage grown before", "@" + std::string(400000, 'm') + "\nA\n@" + std::string(cut + 30000, 'n'),
       {1, -3}},
      {"sequence", "@r\n" + std::string(cut + 40000, 'A'), {40000, -3}},
      {"quality", "@r\n" + std::string(40000, 'A') + "\n+\n" + std::string(cut + 30000, 'I'), {-3}},
      {"'+' line", "@r\nAC\n+" + std::string(cut + 30000, 'p'), {-3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.file("bad-crc.gz");
    writeFile(path, gzipWithBadCrc(c.text));
    ReaderOnPath file(path);
    SequenceReader* reader = file.reader();
    for (size_t i = 0; i < c.results.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      EXPECT_EQ(readRecord(reader), c.results[i]);
      expectAllTerminated(reader);
    }
    EXPECT_EQ(readRecord(reader), -3);
    expectAllTerminated(reader);
    // This is zlib's message for a failed checksum; it shows that the error came from the CRC and
    // not from a file cut short.
    EXPECT_NE(file.source().failure().find("incorrect data check"), std::string::npos);
  }
}

TEST(SequenceReader, CutGzipIsASourceErrorAfterTheRecordsBeforeTheCut) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "@r" + std::to_string(i) + "\nACGTACGTAC\n+\nIIIIIIIIII\n";
  const std::string gz = gzipBytes(input);
  TempDir dir;
  const std::string path = dir.file("cut.gz");
  writeFile(path, gz.substr(0, gz.size() / 2));
  ReaderOnPath file(path);
  int records = 0;
  int32_t result;
  // Each record before the cut must come out in order; the name check finds a skipped or repeated
  // one.
  while ((result = readRecord(file.reader())) >= 0) {
    EXPECT_EQ(text(file.reader()->record.name), "r" + std::to_string(records));
    ++records;
  }
  EXPECT_GT(records, 0);
  EXPECT_LT(records, 2000);
  EXPECT_EQ(result, -3);
  EXPECT_EQ(readRecord(file.reader()), -3);
  // The offset counts compressed bytes and equals the length of the cut file.
  EXPECT_EQ(file.source().failure(),
            "the file ends inside its compressed data (truncated gzip file) at byte offset " +
                std::to_string(gz.size() / 2));
}

}  // namespace
