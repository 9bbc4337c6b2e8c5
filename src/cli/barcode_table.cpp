/*
 * Streams a delimited text table through GzipFileSource, turning each row into a barcode slice and
 * two numbers. The constructor takes the header line, picks the delimiter and fixes the field
 * indices that next() then looks for in the rows. Lines come from nextLine(), which searches the
 * held bytes and calls refill() when no line end is among them. The bytes from begin_ up to end_
 * are held but not yet taken, and line_ counts the lines taken so that errors can name them.
 */
#include "cli/barcode_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "seqio/gzip_file_source.h"

namespace {

constexpr size_t kBlockBytes = size_t{8} << 20;

std::string shown(const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  return n > 40 ? std::string(begin, 40) + "..." : std::string(begin, n);
}

std::vector<std::string> splitFields(const std::string& line, char delimiter) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(delimiter, start);
    fields.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}

// A header name as written, quotes around it dropped.
std::string unquoted(const std::string& name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
  return name;
}

}  // namespace

BarcodeTableReader::BarcodeTableReader(const std::string& path, const BarcodeTableColumns& columns)
    : path_(path), block_(kBlockBytes) {
  std::string error;
  source_ = GzipFileSource::open(path, error);
  if (!source_) throw std::runtime_error("cannot open table '" + path + "': " + error);
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!nextLine(begin, end)) {
    throw std::runtime_error("table '" + path + "' is empty: its first line must name the columns (" +
                             columns.barcode + ", " + columns.x + ", " + columns.y + ")");
  }
  const std::string header(begin, end);
  // A tab anywhere in the header wins over commas, even one that comes after a comma. With
  // neither, the whole line is a single column name.
  delimiter_ = header.find('\t') != std::string::npos ? '\t' : ',';
  const std::vector<std::string> names = splitFields(header, delimiter_);
  // Takes the first match, so a column name that occurs twice means its leftmost column.
  auto find = [&](const std::string& name, const char* option) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (unquoted(names[i]) == name) return i;
    }
    std::string listed;
    for (const std::string& n : names) listed += (listed.empty() ? "" : ", ") + unquoted(n);
    throw std::runtime_error("table '" + path + "' has no column '" + name + "' (its header line names: " +
                             listed + "); name the column with " + option);
  };
  barcodeField_ = find(columns.barcode, "--barcode-column");
  xField_ = find(columns.x, "--x-column");
  yField_ = find(columns.y, "--y-column");
  // Columns at indices 3, 1 and 2 give 4, so next() can stop after the fourth field however wide
  // the row is.
  neededFields_ = std::max(barcodeField_, std::max(xField_, yField_)) + 1;
}

BarcodeTableReader::~BarcodeTableReader() = default;

void BarcodeTableReader::failAt(uint64_t line, const std::string& what) const {
  throw std::runtime_error("table '" + path_ + "' line " + std::to_string(line) + ": " + what);
}

// Moving the untaken bytes to the front or growing the block makes earlier pointers into it stale,
// so callers must start again from begin_ and end_ afterwards.
bool BarcodeTableReader::refill() {
  if (ended_) return false;
  if (begin_ > 0) {
    std::memmove(block_.data(), block_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == block_.size()) block_.resize(block_.size() * 2);  // a line longer than the block
  // The cap of 1 GiB keeps the request within the int32_t that read() takes, however often the
  // block has doubled.
  const size_t room = std::min<size_t>(block_.size() - end_, size_t{1} << 30);
  const int32_t got = source_->read(reinterpret_cast<unsigned char*>(block_.data() + end_), static_cast<int32_t>(room));
  if (got < 0) {
    throw std::runtime_error("cannot read table '" + path_ + "': " + source_->failure());
  }
  if (got == 0) {
    ended_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

bool BarcodeTableReader::nextLine(const char*& begin, const char*& end) {
  size_t searched = begin_;
  for (;;) {
    const char* at = static_cast<const char*>(std::memchr(block_.data() + searched, '\n', end_ - searched));
    if (at != nullptr) {
      begin = block_.data() + begin_;
      end = at;
      begin_ = static_cast<size_t>(at - block_.data()) + 1;
      break;
    }
    // Taken before refill(), which may move begin_ to 0. With begin_ at 100 and end_ at 130, 30
    // bytes are already searched, so after the move the search resumes at 30.
    const size_t pending = end_ - begin_;
    if (!refill()) {
      // A file whose last line has a line end gives no extra empty line here.
      if (pending == 0) return false;
      // The last line, without a line end.
      begin = block_.data() + begin_;
      end = block_.data() + end_;
      begin_ = end_;
      break;
    }
    searched = begin_ + pending;
  }
  // Empty lines are counted too, so the number matches the line in the file.
  ++line_;
  if (end > begin && end[-1] == '\r') --end;
  return true;
}

uint64_t BarcodeTableReader::parseNumber(const char* begin, const char* end, const char* what) const {
  if (begin == end) failAt(line_, std::string("its ") + what + " is empty");
  uint64_t value = 0;
  for (const char* p = begin; p != end; ++p) {
    // Characters below '0' wrap to huge unsigned values, so the one comparison with 9 refuses
    // signs and spaces as well as letters.
    const unsigned digit = static_cast<unsigned char>(*p) - '0';
    // Testing before the multiplication keeps value from overflowing: it reaches at most 2^32 * 10
    // + 9, which fits 64 bits.
    if (digit > 9 || value > (uint64_t{1} << 32)) {
      failAt(line_, std::string("its ") + what + " '" + shown(begin, end) +
                        "' is not a whole number from 0 to 4294967295");
    }
    value = value * 10 + digit;
  }
  // 4294967296 gets through the loop, whose test runs before the last digit is added.
  if (value > 0xFFFFFFFFu) {
    failAt(line_, std::string("its ") + what + " '" + shown(begin, end) + "' is not a whole number from 0 to 4294967295");
  }
  return value;
}

bool BarcodeTableReader::next(BarcodeTableRow& row) {
  const char* begin = nullptr;
  const char* end = nullptr;
  do {
    if (!nextLine(begin, end)) return false;
  } while (begin == end);
  const char* fieldBegin[3] = {nullptr, nullptr, nullptr};
  const char* fieldEnd[3] = {nullptr, nullptr, nullptr};
  size_t field = 0;
  const char* start = begin;
  const char delimiter = delimiter_;
  for (;;) {
    const char* stop = static_cast<const char*>(std::memchr(start, delimiter, static_cast<size_t>(end - start)));
    if (stop == nullptr) stop = end;
    // Separate tests rather than else branches, because two of the options may name the same
    // column.
    if (field == barcodeField_) fieldBegin[0] = start, fieldEnd[0] = stop;
    if (field == xField_) fieldBegin[1] = start, fieldEnd[1] = stop;
    if (field == yField_) fieldBegin[2] = start, fieldEnd[2] = stop;
    ++field;
    if (field == neededFields_ || stop == end) break;
    start = stop + 1;
  }
  // The scan falls short only when the line ended first, so field is then the row's full count.
  if (field < neededFields_) {
    failAt(line_, "it has " + std::to_string(field) + " fields, the header names " + std::to_string(neededFields_) +
                      " or more (is the file " + (delimiter_ == '\t' ? "tab" : "comma") + "-separated throughout?)");
  }
  // Quotes around a field, as some CSV writers put them.
  for (int i = 0; i < 3; ++i) {
    if (fieldEnd[i] - fieldBegin[i] >= 2 && *fieldBegin[i] == '"' && fieldEnd[i][-1] == '"') {
      ++fieldBegin[i];
      --fieldEnd[i];
    }
  }
  row.line = line_;
  row.barcode = fieldBegin[0];
  row.barcodeLength = static_cast<uint32_t>(fieldEnd[0] - fieldBegin[0]);
  row.x = parseNumber(fieldBegin[1], fieldEnd[1], "x");
  row.y = parseNumber(fieldBegin[2], fieldEnd[2], "y");
  return true;
}
