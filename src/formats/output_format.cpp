/*
 * Maps output formats to and from their names, infers one from a path, and builds the matching
 * record layout. A run's choice ends in recordFormatFor(), where a null result is a valid answer
 * that callers must handle.
 */
#include "formats/output_format.h"

#include <cctype>

#include "formats/bam_record.h"
#include "formats/sam_record.h"

namespace {

// Only the text is lowered before comparing, so the suffix must be given in lower case.
bool endsWith(const std::string& text, const char* suffix) {
  const std::string end(suffix);
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != end[i]) return false;
  }
  return true;
}

}  // namespace

const char* formatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::FastqGz: return "fastq.gz";
    case OutputFormat::Fastq: return "fastq";
    case OutputFormat::Bam: return "bam";
    case OutputFormat::Sam: return "sam";
  }
  return "fastq.gz";
}

// Compares with formatName()'s own texts, so both directions agree. Case counts here: "BAM" gives
// nothing, although the path "x.BAM" gives Bam.
std::optional<OutputFormat> parseFormatName(const std::string& name) {
  for (const OutputFormat f : {OutputFormat::FastqGz, OutputFormat::Fastq, OutputFormat::Bam, OutputFormat::Sam}) {
    if (name == formatName(f)) return f;
  }
  return std::nullopt;
}

OutputFormat formatOfPath(const std::string& path) {
  if (endsWith(path, ".bam")) return OutputFormat::Bam;
  if (endsWith(path, ".sam")) return OutputFormat::Sam;
  if (endsWith(path, ".fastq") || endsWith(path, ".fq")) return OutputFormat::Fastq;
  // "x.fastq.gz" ends in none of the suffixes above and lands here.
  return OutputFormat::FastqGz;
}

bool isCompressed(OutputFormat format) {
  return format == OutputFormat::FastqGz || format == OutputFormat::Bam;
}

std::unique_ptr<RecordFormat> recordFormatFor(OutputFormat format, CellBarcodeLength cellBarcode,
                                              const std::string& readGroup) {
  if (format == OutputFormat::Bam) return std::make_unique<BamRecordFormat>(cellBarcode, readGroup);
  if (format == OutputFormat::Sam) return std::make_unique<SamRecordFormat>(cellBarcode, readGroup);
  return nullptr;
}
