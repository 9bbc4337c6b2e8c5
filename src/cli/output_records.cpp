/*
 * Goes through the records of an output file, giving the chip cell and the barcode text of each,
 * for FASTQ, BAM and SAM alike. The constructor chooses a reader from the file's content, and
 * next() hands the work to it: the FASTQ reader parses the header text, the alignment reader looks
 * up tags. A record without a valid position is an error and is not skipped, while a missing
 * barcode is returned as empty text.
 */
#include "cli/output_records.h"

#include <fcntl.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "demux/barcode_codec.h"
#include "demux/input_file.h"

namespace {

// The decimal number `text`; nullopt unless it is one of 0 to 65535 (a
// coordinate of the output).
std::optional<uint32_t> parseCoordinate(std::string_view text) {
  // At most five digits keep the value below 100000, so it cannot overflow before the last check:
  // "65535" passes, "65536" does not.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 0xFFFFu) return std::nullopt;
  return value;
}

// The cell at the end of a header name "...:x<X>:y<Y>", packed.
std::optional<uint32_t> cellOfHeader(std::string_view name) {
  // Searches from the end, so that an earlier ":x" or ":y" in the name does no harm:
  // "ACGT_r1:x12:y7" gives x 12 and y 7. Text after the y digits makes parseCoordinate refuse the
  // name.
  const size_t yAt = name.rfind(":y");
  if (yAt == std::string_view::npos) return std::nullopt;
  const size_t xAt = name.rfind(":x", yAt);
  if (xAt == std::string_view::npos) return std::nullopt;
  const auto x = parseCoordinate(name.substr(xAt + 2, yAt - xAt - 2));
  const auto y = parseCoordinate(name.substr(yAt + 2));
  if (!x || !y) return std::nullopt;
  return CoordPairToInt(*x, *y);
}

}  // namespace

// The part that differs between formats. OutputRecords passes itself in, so that a reader can
// report a fault through fail(), with the path and record number.
class OutputRecords::Reader {
 public:
  virtual ~Reader() = default;
  // Reads record `number` into *cell and *barcode; false at the end.
  virtual bool next(const OutputRecords& records, int64_t number, uint32_t* cell, std::string_view* barcode) = 0;
};

namespace {

class FastqReader : public OutputRecords::Reader {
 public:
  explicit FastqReader(const std::string& path) : input_("input", path.c_str()) { input_.createReader(); }

  bool next(const OutputRecords&, int64_t number, uint32_t* cell, std::string_view* barcode) override {
    if (!input_.next(static_cast<int32_t>(number))) return false;
    const ByteString& name = input_.record().name;
    const std::string_view header(name.data, name.length);
    const auto found = cellOfHeader(header);
    if (!found) {
      input_.fail(static_cast<int32_t>(number),
                  "the header does not end in :x<X>:y<Y> (not an output file of tessel)");
    }
    *cell = *found;
    // The barcode is the text before the first '_', ACGT in "ACGT_r1:x12:y7", as a view into the
    // name and not a copy.
    const size_t end = header.find('_');
    *barcode = end != std::string_view::npos ? header.substr(0, end) : std::string_view();
    return true;
  }

 private:
  InputFile input_;
};

class AlignmentReader : public OutputRecords::Reader {
 public:
  // Takes `file`, open on the path; throws "cannot open input file" when
  // its header cannot be read.
  AlignmentReader(const std::string& path, hFILE* file) {
    auto failOpen = [&](const std::string& reason) {
      throw std::runtime_error("cannot open input file '" + path + "': " + reason);
    };
    htsFile_ = hts_hopen(file, path.c_str(), "r");
    if (htsFile_ == nullptr) {
      // When hts_hopen fails, the file still belongs to the caller; after success hts_close closes
      // it too.
      hclose_abruptly(file);
      failOpen("not a readable BAM or SAM file");
    }
    header_ = sam_hdr_read(htsFile_);
    if (header_ == nullptr) failOpen("its BAM or SAM header cannot be read (damaged or cut short)");
    record_ = bam_init1();
    if (record_ == nullptr) throw std::bad_alloc();
  }
  ~AlignmentReader() override {
    if (record_ != nullptr) bam_destroy1(record_);
    if (header_ != nullptr) sam_hdr_destroy(header_);
    if (htsFile_ != nullptr) hts_close(htsFile_);
  }

  bool next(const OutputRecords& records, int64_t, uint32_t* cell, std::string_view* barcode) override {
    const int result = sam_read1(htsFile_, header_, record_);
    // -1 is the proper end of the file and lower values are faults, so a damaged file is not taken
    // for a complete one.
    if (result == -1) return false;
    if (result < -1) records.fail("the record cannot be read (a damaged or cut BAM or SAM file)");
    const uint8_t* x = bam_aux_get(record_, "xc");
    const uint8_t* y = bam_aux_get(record_, "yc");
    // A missing tag becomes -1 and fails the same range test as a negative value.
    const int64_t xValue = x != nullptr ? bam_aux2i(x) : -1;
    const int64_t yValue = y != nullptr ? bam_aux2i(y) : -1;
    if (xValue < 0 || xValue > 0xFFFF || yValue < 0 || yValue > 0xFFFF) {
      records.fail("the record has no chip position in xc:i and yc:i (not an output file of tessel)");
    }
    *cell = CoordPairToInt(static_cast<uint32_t>(xValue), static_cast<uint32_t>(yValue));
    const uint8_t* cr = bam_aux_get(record_, "CR");
    // The view points into record_, which the next read overwrites. A CR tag that is missing or
    // not a string gives an empty barcode.
    const char* text = cr != nullptr ? bam_aux2Z(cr) : nullptr;
    *barcode = text != nullptr ? std::string_view(text) : std::string_view();
    return true;
  }

 private:
  htsFile* htsFile_ = nullptr;
  sam_hdr_t* header_ = nullptr;
  bam1_t* record_ = nullptr;
};

// The BAM or SAM reader of a regular file whose first bytes say BAM or SAM;
// null for anything else (read as FASTQ, whose reader says what is wrong).
std::unique_ptr<OutputRecords::Reader> alignmentReaderOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  // Limited to regular files because FastqReader opens the path anew: bytes already taken from a
  // pipe would be lost to it.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // On success the descriptor belongs to `file`, so the later exit closes that and not `fd`.
  hFILE* file = hdopen(fd, "r");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  htsFormat format;
  // Detection only peeks at the first bytes, so AlignmentReader can read from the start of the
  // same handle.
  if (hts_detect_format2(file, path.c_str(), &format) != 0 ||
      (format.format != bam && format.format != sam)) {
    hclose_abruptly(file);
    return nullptr;
  }
  return std::make_unique<AlignmentReader>(path, file);
}

}  // namespace

OutputRecords::OutputRecords(const std::string& path) : path_(path) {
  reader_ = alignmentReaderOf(path);
  if (reader_ == nullptr) reader_ = std::make_unique<FastqReader>(path);
}

OutputRecords::~OutputRecords() = default;

bool OutputRecords::next() {
  if (reader_ == nullptr) return false;
  // Counted before the read, so that fail() names the record being read.
  ++recordNumber_;
  return reader_->next(*this, recordNumber_, &cell_, &barcode_);
}

void OutputRecords::fail(const std::string& what) const {
  throw std::runtime_error("input file '" + path_ + "', record " + std::to_string(recordNumber_) + ": " + what);
}

// Destroys the reader, after which next() returns false.
void OutputRecords::close() { reader_.reset(); }
