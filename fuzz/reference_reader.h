// A second, deliberately plain reading of FASTA/FASTQ records: the record
// rules of the sequence reader applied to the whole input held in memory,
// one byte at a time, with no buffer to refill. The fuzz targets compare the
// real reader (and the run that uses it) with it.
#pragma once

#include <cstdint>
#include <string>

struct ReferenceRecord {
  int32_t result = -1;  // as readRecord: length, -1 end, -2 bad quality
  std::string name, comment, seq, qual;
  bool hasQualityLine = false;  // the record had a '+' line
  int lastHeaderChar = 0;       // the reader's state after the call
};

class ReferenceReader {
 public:
  explicit ReferenceReader(std::string input) : input_(std::move(input)) {}
  ReferenceRecord next();

 private:
  int nextByte() {
    return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_++]) : -1;
  }
  // Bytes up to the delimiter (consumed, not kept); -1 when at the end of
  // input nothing was left to take.
  int64_t readUntil(bool lineMode, std::string& target, int* delimiter, bool append);

  std::string input_;
  size_t pos_ = 0;
  int lastHeaderChar_ = 0;
  ReferenceRecord record_;
};
