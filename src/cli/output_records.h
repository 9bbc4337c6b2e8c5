// The records of an output file of tessel demux or RunDemultiplex, in any
// of its formats, as `tessel chip-counts` reads them: for each record its
// cell and the barcode read for it.
//   tagged FASTQ (gzip or plain): the ":x<X>:y<Y>" that ends the header, and
//     the barcode that begins it ("@<barcode>_<tag>#...");
//   BAM and SAM (read with htslib): the xc:i and yc:i tags, and CR:Z.
// The format is told by the file's first bytes (htslib's detection), so a
// BAM or SAM file is one whatever its name; a file that is not a regular
// one (a pipe) is read as FASTQ.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class OutputRecords {
 public:
  // Opens the file; messages name it "input file '<path>'". Throws
  // std::runtime_error "cannot open input file '<path>': <reason>", also for
  // a BAM or SAM file whose header cannot be read.
  explicit OutputRecords(const std::string& path);
  ~OutputRecords();
  OutputRecords(const OutputRecords&) = delete;
  OutputRecords& operator=(const OutputRecords&) = delete;

  // Reads the next record; false at the end of the file. Throws
  // std::runtime_error "input file '<path>', record <n>: <what>" for a record
  // that cannot be read or carries no cell (x or y missing or above 65535).
  bool next();

  // Of the record read last: its number (from 1), its cell (packed, see
  // barcode_codec.h) and its barcode (empty when it carries none).
  int64_t recordNumber() const { return recordNumber_; }
  uint32_t cell() const { return cell_; }
  std::string_view barcode() const { return barcode_; }

  // Throws std::runtime_error "input file '<path>', record <n>: <what>" for
  // the record read last.
  [[noreturn]] void fail(const std::string& what) const;

  // Closes the file (also done when destroyed).
  void close();

  // One way of reading the records (FASTQ, or BAM and SAM).
  class Reader;

 private:
  std::string path_;
  std::unique_ptr<Reader> reader_;
  int64_t recordNumber_ = 0;
  uint32_t cell_ = 0;
  std::string_view barcode_;
};
