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
