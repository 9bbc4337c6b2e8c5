// The header of the unaligned BAM and SAM outputs, made with htslib's
// header API: @HD VN:1.6 SO:unsorted GO:query (grouped by query, not
// sorted), the run's @RG (see read_group.h), @PG with the program's name,
// version and command line, and @CO lines saying what each tag holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/read_group.h"

// The header's text (lines ending in "\n"). `arguments` is the command line
// as given (argv), put into @PG CL as samtools does (tabs and line ends as
// spaces). `readGroup` null: no @RG line. Throws std::runtime_error when
// htslib cannot build it.
std::string alignmentHeaderText(const std::string& version, const std::vector<std::string>& arguments,
                                int32_t coordDivisor, const ReadGroup* readGroup = nullptr);

// The bytes of the BAM header holding `text`, before any record: the magic
// "BAM\1", the text's length and the text, and no reference sequences.
std::string bamHeaderBytes(const std::string& text);
