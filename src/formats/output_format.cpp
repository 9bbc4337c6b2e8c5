/*
 * Answers questions about the output formats from one static table. Names and path endings are
 * looked up to find a format, and formatRow() leads from a format back to its row, which holds the
 * name, the compression and the functions that make header and records. A second list, apart from
 * the table, names formats that a path can ask for but that are not written.
 */
#include "formats/output_format.h"

#include <cctype>

#include "formats/alignment_header.h"
#include "formats/bam_record.h"
#include "formats/sam_record.h"

namespace {

// Only `text` is lowered, so `suffix` must be in lower case: "OUT.BAM" ends with ".bam", but
// nothing ends with ".BAM".
bool endsWith(const std::string& text, const char* suffix) {
  const std::string end(suffix);
  // Without this the unsigned difference below would wrap for a text shorter than the suffix.
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != end[i]) return false;
  }
  return true;
}

}  // namespace

const std::vector<FormatRow>& formatTable() {
  // Built once, on the first call, so references to its rows stay valid. The first row is also
  // formatRow()'s fallback.
  static const std::vector<FormatRow> kTable = {
      {OutputFormat::FastqGz, "fastq.gz", {}, true, false, nullptr, nullptr},
      {OutputFormat::Fastq, "fastq", {".fastq", ".fq"}, false, false, nullptr, nullptr},
      {OutputFormat::Bam, "bam", {".bam"}, true, true, bamHeaderBytes,
       [](CellBarcodeLength cellBarcode, const std::string& readGroup) -> std::unique_ptr<RecordFormat> {
         return std::make_unique<BamRecordFormat>(cellBarcode, readGroup);
       }},
      {OutputFormat::Sam, "sam", {".sam"}, false, true, [](const std::string& samText) { return samText; },
       [](CellBarcodeLength cellBarcode, const std::string& readGroup) -> std::unique_ptr<RecordFormat> {
         return std::make_unique<SamRecordFormat>(cellBarcode, readGroup);
       }},
  };
  return kTable;
}

const FormatRow& formatRow(OutputFormat format) {
  for (const FormatRow& row : formatTable()) {
    if (row.format == format) return row;
  }
  return formatTable().front();
}

std::string formatNamesText() {
  const std::vector<FormatRow>& table = formatTable();
  std::string text;
  for (size_t i = 0; i < table.size(); ++i) {
    // Testing for the first row before the last keeps a table of one row free of " or ".
    text += i == 0 ? "" : i + 1 == table.size() ? " or " : ", ";
    text += table[i].name;
  }
  return text;
}

const char* formatName(OutputFormat format) { return formatRow(format).name; }

// Case counts here, unlike in path endings: "BAM" gives nullopt.
std::optional<OutputFormat> parseFormatName(const std::string& name) {
  for (const FormatRow& row : formatTable()) {
    if (name == row.name) return row.format;
  }
  return std::nullopt;
}

OutputFormat formatOfPath(const std::string& path) {
  for (const FormatRow& row : formatTable()) {
    for (const char* suffix : row.suffixes) {
      if (endsWith(path, suffix)) return row.format;
    }
  }
  // The gzip FASTQ row has no suffixes, so its paths arrive here unmatched. So does "x.sam.gz",
  // which only unwrittenFormatOfPath() tells apart.
  return OutputFormat::FastqGz;
}

std::optional<std::string> unwrittenFormatOfPath(const std::string& path) {
  static const struct {
    const char* suffix;
    const char* format;
  } kUnwritten[] = {
      {".cram", "CRAM"},        {".sam.gz", "gzip SAM"},   {".bam.gz", "gzip-compressed BAM"},
      {".fa", "FASTA"},         {".fasta", "FASTA"},       {".fa.gz", "gzip FASTA"},
      {".fasta.gz", "gzip FASTA"}, {".bz2", "bzip2 data"}, {".xz", "xz data"},
      {".zst", "zstd data"},
  };
  // No suffix in the list is the ending of another, so the order of the entries does not matter.
  for (const auto& u : kUnwritten) {
    if (endsWith(path, u.suffix)) return std::string(u.format);
  }
  return std::nullopt;
}

bool isCompressed(OutputFormat format) { return formatRow(format).compressed; }

std::unique_ptr<RecordFormat> recordFormatFor(OutputFormat format, CellBarcodeLength cellBarcode,
                                              const std::string& readGroup) {
  const FormatRow& row = formatRow(format);
  return row.records == nullptr ? nullptr : row.records(cellBarcode, readGroup);
}
