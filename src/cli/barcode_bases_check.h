// A look at the bases of the first barcodes of a run: barcodes in lower case,
// or mostly of other letters than A, C, G and T (N, say), are read as if
// those bases were A and almost never hit, so a run over them would end with
// no hits and no word of why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux/pair_batch.h"
#include "demux/segment.h"

class BarcodeBasesCheck {
 public:
  static constexpr int64_t kBarcodesLooked = 1000;

  BarcodeBasesCheck(Segment barcode, std::vector<std::string> read1Paths);

  // Looks at the barcodes of `batch` until kBarcodesLooked were seen (or the
  // batch is the last); returns the warning, once, when more than half of
  // them held another base than A, C, G or T; empty otherwise.
  std::string look(const PairBatch& batch);

 private:
  Segment barcode_;
  std::vector<std::string> read1Paths_;
  int64_t seen_ = 0;
  int64_t odd_ = 0;
  int64_t lowerCase_ = 0;
  bool done_ = false;
};
