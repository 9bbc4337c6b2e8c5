// The reader's delimiter scans, which look at many bytes at a time: every
// byte value as the byte after a name, at every place within and after a
// 16-byte block, and carriage returns at the boundary of two buffer fills.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "seqio/gzip_file_source.h"
#include "seqio/sequence_reader.h"
#include "test_support.h"

namespace {

using testing_support::openSource;
using testing_support::TempDir;
using testing_support::writeFile;

struct Read {
  int32_t result;
  std::string name, comment, seq;
};

// Every record of the plain file at `path`.
std::vector<Read> readAll(const std::string& path) {
  const std::unique_ptr<GzipFileSource> source = openSource(path);
  SequenceReader* reader = createReader(source.get());
  std::vector<Read> records;
  for (;;) {
    const int32_t r = readRecord(reader);
    if (r == kReadEnd) break;
    const SequenceRecord& rec = reader->record;
    records.push_back({r, std::string(rec.name.data, rec.name.length),
                       rec.comment.length ? std::string(rec.comment.data, rec.comment.length) : "",
                       std::string(rec.seq.data, rec.seq.length)});
    if (r < 0) break;
  }
  destroyReader(reader);
  return records;
}

bool isNameDelimiter(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

TEST(SequenceScan, EveryByteAfterNamesOfEveryLength) {
  TempDir dir;
  const std::string path = dir.file("names.fa");
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = static_cast<unsigned char>(b);
    if (c == '\n' || c == '>' || c == '@') continue;  // they end or start records
    std::string input;
    for (int length = 0; length <= 40; ++length) {
      input += ">" + std::string(static_cast<size_t>(length), 'n') + static_cast<char>(c) + "x y\nAC\n";
    }
    writeFile(path, input);
    const std::vector<Read> records = readAll(path);
    ASSERT_EQ(records.size(), 41u) << "byte " << b;
    for (int length = 0; length <= 40; ++length) {
      const Read& r = records[static_cast<size_t>(length)];
      SCOPED_TRACE("byte " + std::to_string(b) + ", name length " + std::to_string(length));
      ASSERT_EQ(r.result, 2);
      EXPECT_EQ(r.seq, "AC");
      if (isNameDelimiter(c)) {
        EXPECT_EQ(r.name, std::string(static_cast<size_t>(length), 'n'));
        // A carriage return as delimiter starts the comment "x y".
        EXPECT_EQ(r.comment, "x y");
      } else {
        EXPECT_EQ(r.name, std::string(static_cast<size_t>(length), 'n') + static_cast<char>(c) + "x");
        EXPECT_EQ(r.comment, "y");
      }
    }
  }
}

TEST(SequenceScan, CarriageReturnAtTheEndOfABufferFill) {
  // The reader takes 16384 bytes per fill. Place a sequence line's CR as the
  // last byte of the first fill and its LF as the first byte of the second,
  // and the CR LF of the next line one byte later or earlier.
  TempDir dir;
  const std::string path = dir.file("crlf.fq");
  for (int shift = -2; shift <= 2; ++shift) {
    const std::string header = "@r\n";
    const size_t seqLength = 16384 - header.size() - 1 + static_cast<size_t>(shift + 2);
    const std::string seq(seqLength, 'G');
    const std::string input = header + seq + "\r\n" + "+\r\n" + std::string(seqLength, 'I') + "\r\n" +
                              "@s\r\nT\r\n";
    writeFile(path, input);
    const std::vector<Read> records = readAll(path);
    SCOPED_TRACE("shift " + std::to_string(shift));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].result, static_cast<int32_t>(seqLength));
    EXPECT_EQ(records[0].seq, seq);
    EXPECT_EQ(records[1].name, "s");
    EXPECT_EQ(records[1].seq, "T");
  }
}

TEST(SequenceScan, CarriageReturnLeftByAnEarlierLineIsRemovedByAnEmptyOne) {
  // The quality line "II\r\r" keeps one CR; the empty line after it takes
  // nothing from the buffer, and the CR ending the quality so far goes.
  TempDir dir;
  const std::string path = dir.file("cr.fq");
  writeFile(path, "@r\nACGT\n+\nII\r\r\n\nII\n");
  const std::unique_ptr<GzipFileSource> source = openSource(path);
  SequenceReader* reader = createReader(source.get());
  EXPECT_EQ(readRecord(reader), 4);
  EXPECT_EQ(std::string(reader->record.qual.data, reader->record.qual.length), "IIII");
  destroyReader(reader);
}

}  // namespace
