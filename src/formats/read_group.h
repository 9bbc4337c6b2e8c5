// The read group of the BAM and SAM outputs: its @RG header line and the
// RG:Z tag of every record. Its ID and fields come from the command line,
// or, left out, from the name of the first read-1 file.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ReadGroup {
  std::string id;
  // The @RG fields after ID (SM, LB, PL, PU, ...), in the order written.
  std::vector<std::pair<std::string, std::string>> fields;

  // The field's value, or nullptr.
  const std::string* field(const std::string& key) const;
  // Sets the field, replacing a value it has.
  void set(const std::string& key, const std::string& value);
};

// Why `id` cannot be a read group's ID (empty, or a byte outside ' '..'~'),
// or an empty text when it can.
std::string readGroupIdProblem(const std::string& id);

// Parses "KEY:VALUE", an @RG field other than ID: KEY two characters, a
// letter then a letter or digit; VALUE not empty, bytes ' '..'~'; PL one of
// the platforms SAM names (any case), PI a whole number readers take and DT
// an ISO 8601 date (formats/read_group_values.h). Returns the pair,
// or sets `problem` to why the text cannot be one.
std::pair<std::string, std::string> parseReadGroupField(const std::string& text, std::string& problem);

// The read group a run gets without --read-group and --rg-tag SM (and PL
// ILLUMINA without --rg-tag PL, see demux_options.cpp): the
// sample from the first read-1 file's name, its directory, the extensions
// (.gz, .fastq, .fq, .fasta, .fa), Illumina's "_001" and the mate's "_R1"
// or "_1" taken off, then Illumina's "_S<n>" and "_L<nnn>" (lane) ending
// (sample_S1_L001_R1_001.fastq.gz: sample). The ID is that name with its
// lane ending kept when the run has one lane (sample_S1_L001), the sample
// otherwise. Bytes outside '!'..'~' become '_'.
std::string sampleOfReadFile(const std::string& read1Path);
std::string readGroupIdOfReadFiles(const std::vector<std::string>& read1Paths);

// The @RG line, without its line end: "@RG\tID:<id>\t<KEY>:<VALUE>...".
std::string readGroupLine(const ReadGroup& group);
