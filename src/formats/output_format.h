// The formats of the program's output and how a run chooses one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demux/record_format.h"
#include "formats/alignment_fields.h"

enum class OutputFormat { FastqGz, Fastq, Bam, Sam };

// One row per format the program writes, FASTQ's as BAM's and SAM's: a new
// format is a row here (and its record layout).
struct FormatRow {
  OutputFormat format;
  const char* name;                 // "fastq.gz", "fastq", "bam", "sam"
  std::vector<const char*> suffixes;  // of the output names that imply it (any case); none: the default
  bool compressed;                  // BGZF or gzip
  // An alignment format: a header (with the read group) before the records;
  // a read 2 without qualities is written (QUAL *). Otherwise FASTQ, which
  // needs every read 2's quality and has no read group.
  bool alignment;
  // The header's bytes from its SAM text (null: no header).
  std::string (*headerBytes)(const std::string& samText);
  // The records' layout (null: the run's own tagged FASTQ record), with
  // RG:Z `readGroup` (none when empty).
  std::unique_ptr<RecordFormat> (*records)(CellBarcodeLength cellBarcode, const std::string& readGroup);
};

// Every format, in the order the help lists them.
const std::vector<FormatRow>& formatTable();
const FormatRow& formatRow(OutputFormat format);
// "fastq.gz, fastq, bam or sam".
std::string formatNamesText();

// "fastq.gz", "fastq", "bam", "sam".
const char* formatName(OutputFormat format);

// The format of a name as above; nothing for any other text.
std::optional<OutputFormat> parseFormatName(const std::string& name);

// The format an output path implies: its name ends in .bam, .sam, .fastq or
// .fq (any case); anything else (.fastq.gz, "-") gzip FASTQ.
OutputFormat formatOfPath(const std::string& path);

// The format an output path's name says (any case) that the program does not
// write: "CRAM" for .cram, "gzip SAM" for .sam.gz, and so on for .bam.gz,
// FASTA (.fa, .fasta, either .gz) and other compressions (.bz2, .xz, .zst);
// nullopt for any other name.
std::optional<std::string> unwrittenFormatOfPath(const std::string& path);

// Whether the format is compressed (BGZF or gzip).
bool isCompressed(OutputFormat format);

// The records' layout: null for the FASTQ formats (the run's own tagged
// record), else the BAM or SAM record, each with RG:Z `readGroup` (none
// when empty).
std::unique_ptr<RecordFormat> recordFormatFor(OutputFormat format, CellBarcodeLength cellBarcode,
                                              const std::string& readGroup = std::string());
