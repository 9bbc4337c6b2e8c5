// The options that the program's commands share (tessel demux, cell-counts,
// chip-counts, index), each defined once here: its name, the type of its
// value, its check and the name of its value in the help. Each command gives
// the description that fits it and binds the ones it takes.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "demux/segment.h"

// The values of the shared options.
struct SharedOptions {
  std::vector<std::string> read1Paths;  // --read1, every list split at its commas
  std::string matrixPath;               // --matrix
  std::string indexPath;                // --index
  std::string outPath;                  // --out
  Segment barcode;                      // --barcode, when given
  int64_t maxReads = -1;                // --max-reads; below 0: not given
  int threads = 1;                      // --threads (the caller sets its default)
  uint32_t binSize = 50;                // --bin-size
};

enum class SharedOption { Read1, Matrix, Index, Out, Barcode, MaxReads, Threads, BinSize };

// One shared option as a command takes it.
struct SharedOptionText {
  SharedOption option;
  const char* description;
};

// Adds the options of `texts` to `app` in their order, bound to `values`;
// returns them in that order.
std::vector<CLI::Option*> addSharedOptions(CLI::App& app, SharedOptions& values,
                                           const std::vector<SharedOptionText>& texts);

// The checks of the options' values, for the commands' own options of the
// same kinds. A file name must not be empty ("empty file name"). A list of
// files (FILE[,FILE...]) must not hold an empty name: ",,", or a comma at
// either end, is an error naming the element rather than dropped, so the
// files counted are the files given.
CLI::Validator fileNameCheck();
CLI::Validator fileListCheck();

// Adds the option `name` of a segment of read 1, START:LENGTH (two 32-bit
// integers, the start not negative; a barcode's length 1 to 16), read into
// `segment`.
CLI::Option* addSegmentOption(CLI::App& app, const std::string& name, Segment& segment, bool barcode,
                              const std::string& description);

// The files of the lists `arguments` (each checked by fileListCheck).
std::vector<std::string> filesOfLists(const std::vector<std::string>& arguments);

// Why the read files `paths` cannot be read (standard input, "-", given
// more than once: it can be read once), or an empty text.
std::string standardInputProblem(const std::vector<std::string>& paths);

// The read files of `paths` as the reader opens them: "-", standard input,
// becomes /dev/stdin (a pipe or file the reader opens by name, as the
// library's run would open it); every other path is kept.
std::vector<std::string> readPathsOf(const std::vector<std::string>& paths);
