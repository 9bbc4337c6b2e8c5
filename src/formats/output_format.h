// The formats of the program's output and how a run chooses one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "demux/record_format.h"
#include "formats/alignment_fields.h"

enum class OutputFormat { FastqGz, Fastq, Bam, Sam };

// "fastq.gz", "fastq", "bam", "sam".
const char* formatName(OutputFormat format);

// The format of a name as above; nothing for any other text.
std::optional<OutputFormat> parseFormatName(const std::string& name);

// The format an output path implies: its name ends in .bam, .sam, .fastq or
// .fq (any case); anything else (.fastq.gz, "-") gzip FASTQ.
OutputFormat formatOfPath(const std::string& path);

// Whether the format is compressed (BGZF or gzip).
bool isCompressed(OutputFormat format);

// The records' layout: null for the FASTQ formats (the run's own tagged
// record), else the BAM or SAM record, each with RG:Z `readGroup` (none
// when empty).
std::unique_ptr<RecordFormat> recordFormatFor(OutputFormat format, CellBarcodeLength cellBarcode,
                                              const std::string& readGroup = std::string());
