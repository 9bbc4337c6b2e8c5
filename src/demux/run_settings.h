// What one demultiplexing run is asked to do: its files, its two segments of
// read 1 and its numbers.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "demux/correction.h"
#include "demux/posterior_model.h"
#include "demux/segment.h"

struct RunSettings {
  // The lanes of read 1 and of read 2, each list read in order as if its
  // files were one concatenated file. Messages name the lane's own file.
  std::vector<std::string> read1Paths;
  std::vector<std::string> read2Paths;
  std::string matrixPath;
  std::string outPath;
  int64_t maxReads = std::numeric_limits<int64_t>::max();  // pairs at most; below 1 none
  Segment barcode;
  Segment tag;
  int32_t coordDivisor = 1;  // must be positive
  // The rule for barcodes without an exact hit; the library's run uses First.
  Correction correction = Correction::First;
  // The posterior rule's threshold and pseudocount (its counts come from
  // RunHooks::cellCounts).
  PosteriorModel posterior;
  // Whether each batch keeps the packed position of every record it writes.
  bool collectHitPositions = false;
  // Whether each batch keeps the matched code of every record it writes.
  bool collectHitCodes = false;

  // Checks the program makes and RunDemultiplex leaves off (its runs keep
  // their behaviour): each pair's names must match (up to a trailing "/1"
  // or "/2"); the barcode, and a tag of a given length, must fit read 1
  // wholly (not clipped at its end); every read 2 must be FASTQ, not only
  // the ones written. Each failure names the file and the record.
  bool checkMateNames = false;
  bool requireWholeSegments = false;
  bool requireRead2Fastq = false;

  // The run of one lane: read 1 and read 2 in one file each.
  static RunSettings singleLane(std::string read1Path, std::string read2Path, std::string matrixPath,
                                std::string outPath, int64_t maxReads, Segment barcode, Segment tag,
                                int32_t coordDivisor) {
    RunSettings s;
    s.read1Paths = {std::move(read1Path)};
    s.read2Paths = {std::move(read2Path)};
    s.matrixPath = std::move(matrixPath);
    s.outPath = std::move(outPath);
    s.maxReads = maxReads;
    s.barcode = barcode;
    s.tag = tag;
    s.coordDivisor = coordDivisor;
    return s;
  }
};
