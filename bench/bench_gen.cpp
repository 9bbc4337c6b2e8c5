// tessel_bench_gen: writes the benchmark inputs.
//
//   tessel_bench_gen matrix OUT.h5 SIDE SEED
//   tessel_bench_gen reads  OUT_R1.fastq.gz OUT_R2.fastq.gz MATRIX.h5 PAIRS SEED typical|allmiss
//   tessel_bench_gen plain  OUT.fastq SOURCE.fastq.gz MIN_BYTES
//   tessel_bench_gen table  OUT.tsv SIDE SEED   (the matrix's non-empty cells: barcode, x, y)
//   tessel_bench_gen reads  ... typical|allmiss BARCODE_START   (the barcode elsewhere in read 1)
//
// Every file is written under a temporary name and renamed into place when
// complete, so an interrupted run never leaves a file that looks finished.
#include <H5Cpp.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "matrix_generator.h"
#include "read_generator.h"

namespace {

// Accepts a string only if strtoull consumes all of it: with "12k", end stops at the k and the
// call throws, and an empty string leaves end at text.
uint64_t parseCount(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') throw std::runtime_error(std::string("not a number: ") + text);
  return value;
}

// Call this only once the writer has returned. The temporary name is the final one plus ".tmp", so
// both lie in one directory and the rename never has to cross file systems.
void publish(const std::string& temporary, const std::string& path) {
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot rename '" + temporary + "' to '" + path + "'");
  }
}

// The table a vendor would ship with the matrix of `params`: a row per
// non-empty cell, in cell order.
void writeTable(const synthetic::MatrixParams& params, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create '" + path + "'");
  std::string chunk = "barcode\tx\ty\n";
  const uint64_t cells = static_cast<uint64_t>(params.side) * params.side;
  for (uint64_t k = 0; k < cells; ++k) {
    const uint32_t code = synthetic::matrixCell(params, k);
    if (code == 0) continue;
    for (int i = 0; i < 16; ++i) chunk.push_back("ACTG"[(code >> (2 * i)) & 3u]);
    chunk += '\t' + std::to_string(k % params.side) + '\t' + std::to_string(k / params.side) + '\n';
    if (chunk.size() >= (1u << 20)) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) break;
      chunk.clear();
    }
  }
  const bool written = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write '" + path + "'");
}

int usage() {
  std::cerr << "usage: tessel_bench_gen matrix OUT SIDE SEED\n"
               "       tessel_bench_gen reads OUT_R1 OUT_R2 MATRIX PAIRS SEED typical|allmiss [BARCODE_START]\n"
               "       tessel_bench_gen plain OUT SOURCE MIN_BYTES\n"
               "       tessel_bench_gen table OUT SIDE SEED\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "matrix" && argc == 5) {
      synthetic::MatrixParams params;
      params.side = static_cast<uint32_t>(parseCount(argv[3]));
      params.seed = parseCount(argv[4]);
      const std::string out = argv[2];
      synthetic::writeMatrix(params, out + ".tmp");
      publish(out + ".tmp", out);
      return 0;
    }
    if (command == "table" && argc == 5) {
      synthetic::MatrixParams params;
      params.side = static_cast<uint32_t>(parseCount(argv[3]));
      params.seed = parseCount(argv[4]);
      const std::string out = argv[2];
      writeTable(params, out + ".tmp");
      publish(out + ".tmp", out);
      return 0;
    }
    if (command == "reads" && (argc == 8 || argc == 9)) {
      synthetic::ReadParams params;
      params.pairs = parseCount(argv[5]);
      params.seed = parseCount(argv[6]);
      const std::string mix = argv[7];
      if (mix != "typical" && mix != "allmiss") return usage();
      params.mix = mix == "typical" ? synthetic::BarcodeMix::Typical : synthetic::BarcodeMix::AllMiss;
      if (argc == 9) params.barcodeStart = static_cast<uint32_t>(parseCount(argv[8]));
      const std::string out1 = argv[2], out2 = argv[3];
      const synthetic::ReadCounts counts =
          synthetic::writeReads(params, synthetic::readMatrixCodes(argv[4]), out1 + ".tmp", out2 + ".tmp");
      publish(out2 + ".tmp", out2);
      publish(out1 + ".tmp", out1);
      std::cerr << "barcodes: exact " << counts.exact << ", one bit " << counts.oneBit
                << ", one base " << counts.substituted << ", random " << counts.random << "\n";
      return 0;
    }
    if (command == "plain" && argc == 5) {
      const std::string out = argv[2];
      synthetic::writePlainPrefix(argv[3], out + ".tmp", parseCount(argv[4]));
      publish(out + ".tmp", out);
      return 0;
    }
    return usage();
  } catch (const H5::Exception& e) {
    std::cerr << "tessel_bench_gen: HDF5: " << e.getDetailMsg() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "tessel_bench_gen: " << e.what() << "\n";
  }
  return 1;
}
