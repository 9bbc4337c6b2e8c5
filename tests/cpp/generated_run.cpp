/*
 * Writes a synthetic matrix and a matching pair of read files into a test directory and returns
 * the arguments for a run over them; the output path is only named.
 */
#include "generated_run.h"

#include "matrix_generator.h"
#include "read_generator.h"

namespace testing_support {

RunArgs writeGeneratedRun(const TempDir& dir, uint64_t pairs, uint32_t side, uint64_t seed) {
  RunArgs args;
  args.matrix = dir.file("gen.h5");
  args.read1 = dir.file("gen_R1.fq.gz");
  args.read2 = dir.file("gen_R2.fq.gz");
  args.out = dir.file("gen_out.fq.gz");
  synthetic::MatrixParams matrix;
  matrix.side = side;
  matrix.seed = seed;
  matrix.duplicateShare = 0.02;
  synthetic::writeMatrix(matrix, args.matrix);
  synthetic::ReadParams reads;
  reads.pairs = pairs;
  reads.seed = seed;
  // The matrix must already be written, since the reads are built from the codes read back from
  // its file.
  synthetic::writeReads(reads, synthetic::readMatrixCodes(args.matrix), args.read1, args.read2);
  args.maxReads = 1 << 30;
  args.bcStart = 0;
  args.bcLength = 16;
  // The tag follows the barcode directly: bases 0 to 15, then 16 to 25.
  args.tagStart = 16;
  args.tagLength = 10;
  return args;
}

}  // namespace testing_support
