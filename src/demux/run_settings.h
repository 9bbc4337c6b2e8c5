// What one demultiplexing run is asked to do: its files and its six numbers.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

struct RunSettings {
  // The lanes of read 1 and of read 2, each list read in order as if its
  // files were one concatenated file. Messages name the lane's own file.
  std::vector<std::string> read1Paths;
  std::vector<std::string> read2Paths;
  std::string matrixPath;
  std::string outPath;
  int64_t maxReads = std::numeric_limits<int64_t>::max();  // pairs at most; below 1 none
  int32_t bcStart = 0;
  int32_t bcLength = 0;
  int32_t tagStart = 0;
  int32_t tagLength = 0;
  int32_t coordDivisor = 1;  // must be positive
  // Whether each batch keeps the packed position of every record it writes.
  bool collectHitPositions = false;
  // Whether each batch keeps the matched code of every record it writes.
  bool collectHitCodes = false;
};
