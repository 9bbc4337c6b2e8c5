// Runs on generated data of a few thousand pairs, made by the benchmarks'
// generators: a side x side matrix with empty and repeated (ambiguous)
// cells, and gzip read files whose barcodes are found exactly, with one bit
// inverted, not at all, or only in an ambiguous cell.
#pragma once

#include <cstdint>

#include "run_test_support.h"

namespace testing_support {

// Writes gen.h5, gen_R1.fq.gz and gen_R2.fq.gz into `dir` and returns the
// arguments of a run over them (barcode of 16 at 0, tag of 10 at 16, all
// pairs, output gen_out.fq.gz).
RunArgs writeGeneratedRun(const TempDir& dir, uint64_t pairs, uint32_t side = 40, uint64_t seed = 1);

}  // namespace testing_support
