// Bytes an input file held outside its records (a NUL stretch a crash left,
// a stray text line), which the reader passed over: what a run reports of
// each file that had any.
#pragma once

#include <cstdint>
#include <string>

struct SkippedBytes {
  std::string role;  // "read 1", "read 2"
  std::string path;
  uint64_t bytes = 0;
  // The record that first followed skipped bytes (1-based, in the file), or
  // the file's record count + 1 when they came after its last record.
  int64_t firstBeforeRecord = 0;
  bool afterLastRecord = false;
};
