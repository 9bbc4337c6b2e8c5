// Where the barcode sits in read 1, found from the reads themselves: every
// start and length of a segment is tried on the first records against the
// chip's index (the run's own index and exact search), and the few with the
// most exact hits are then counted over all the records read. A tag segment
// is proposed after the best barcode: up to a stretch of T's (the poly(T) of
// many chemistries) when one follows at a fixed place, else to the end of the
// shortest read 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux/position_index.h"
#include "demux/segment.h"

struct SegmentSearch {
  uint64_t maxRecords = 100000;   // records of read 1 read at most
  uint64_t sampleRecords = 2000;  // the first records on which every segment is tried
  uint32_t minLength = 8;         // barcode lengths tried
  uint32_t maxLength = 16;
  size_t candidates = 5;          // the best segments reported
};

struct SegmentCandidate {
  Segment barcode;
  uint64_t hits = 0;  // records whose segment is a code held by exactly one cell
};

struct FoundSegments {
  uint64_t records = 0;
  uint32_t shortestRecord = 0;  // bases of the shortest read 1 read
  std::vector<SegmentCandidate> candidates;  // best first, at most SegmentSearch::candidates
  Segment tag;                  // after candidates[0]; length 0 when read 1 ends there
  bool tagToPolyT = false;      // the tag ends where a stretch of T's starts
  double hitShare(const SegmentCandidate& c) const { return records == 0 ? 0 : double(c.hits) / double(records); }
};

// Reads up to search.maxRecords records of the FASTA or FASTQ file (plain or
// gzip) at `read1Path`. Throws std::runtime_error naming the file when it
// cannot be read or holds no record.
FoundSegments findSegments(const std::string& read1Path, const PositionIndex& index, const SegmentSearch& search);
