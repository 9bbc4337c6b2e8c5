// A plain model of a whole demultiplexing run over the reference reading of
// its two texts, step by step as the run is described, under each correction
// rule (the library's run follows the first). Shared by the fuzz targets of
// the library's run and of the program's pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux/correction.h"
#include "run_inputs.h"

namespace fuzz_support {

struct ModelOutcome {
  std::string errorKind;  // empty for success
  std::string error;
  bool errorIsPrefix = false;  // the run's message only has to start with `error`
  std::string console;
  std::string output;      // the records, when the run succeeds
  int64_t ambiguous = 0;   // pairs without an exact hit with two or more cells one error away
};

// What the run of `p` over `paths` and the matrix `cells` must do.
ModelOutcome modelRun(const Params& p, const Paths& paths, const std::vector<uint32_t>& cells,
                      Correction rule);

}  // namespace fuzz_support
