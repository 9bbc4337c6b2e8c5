// Fuzz target of a whole demultiplexing run. The input gives the six numbers,
// a small barcode-position matrix and the texts of read 1 and read 2; the
// run's console, output file and error are compared with a plain model of the
// run over the reference reading of the two texts. Every processed pair must
// have one outcome, every written record must come from its pair and its
// cell, and a failed run must leave no output behind (nor damage an earlier
// one).
//
// Input layout:
//   [0] maxReads [1] bcStart [2] bcLength [3] tagStart [4] tagLength
//   [5] coordDivisor: each by number() below
//   [6] flags: bit 0 read 1 gzip, bit 1 read 2 gzip, bit 2 read 2 is read 1's
//       file, bit 3 cells stored as big-endian 64-bit, bits 4-6 the matrix
//       form (6: no bpMatrix_1, 7: rank 2), bit 7 no earlier output file
//   [7] extents: d0 = b % 5, d1 = b / 5 % 5, d2 = b / 25 % 3
//   then one byte per cell (cellValue() below), then read 1's text, the
//   separator "\n~~\n" and read 2's text.
#include <H5Cpp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demux/run_demultiplex.h"
#include "fuzz_support.h"
#include "reference_reader.h"

using fuzz_support::check;

namespace {

const char kSeparator[] = "\n~~\n";

// Small values mostly, and the edges now and then.
int32_t number(uint8_t b) {
  static const int32_t kSpecial[16] = {-1, -2, -7, INT32_MIN, INT32_MAX, 31, 32, 33,
                                       64, 100, 1000, 65535, 65536, 1 << 30, -1000, 17};
  return b < 0xF0 ? b % 24 : kSpecial[b - 0xF0];
}

struct Params {
  int32_t maxReads, bcStart, bcLength, tagStart, tagLength, coordDivisor;
  bool gzip1, gzip2, sameFile, bigEndian64, earlierOutput;
  int matrixForm;
  uint32_t d0, d1, d2;
  std::vector<uint8_t> cellBytes;
  std::string read1, read2;
};

Params parse(const uint8_t* data, size_t size) {
  uint8_t head[8] = {};
  for (size_t i = 0; i < 8 && i < size; ++i) head[i] = data[i];
  Params p;
  p.maxReads = number(head[0]);
  p.bcStart = number(head[1]);
  p.bcLength = number(head[2]);
  p.tagStart = number(head[3]);
  p.tagLength = number(head[4]);
  p.coordDivisor = number(head[5]);
  p.gzip1 = head[6] & 1;
  p.gzip2 = head[6] & 2;
  p.sameFile = head[6] & 4;
  p.bigEndian64 = head[6] & 8;
  p.matrixForm = (head[6] >> 4) & 7;
  p.earlierOutput = !(head[6] & 0x80);
  p.d0 = head[7] % 5;
  p.d1 = head[7] / 5 % 5;
  p.d2 = head[7] / 25 % 3;
  size_t at = size < 8 ? size : 8;
  const size_t cells = static_cast<size_t>(p.d0) * p.d1 * p.d2;
  for (size_t k = 0; k < cells; ++k) p.cellBytes.push_back(at < size ? data[at++] : 0);
  const std::string rest(reinterpret_cast<const char*>(data) + at, size - at);
  const size_t cut = rest.find(kSeparator);
  p.read1 = rest.substr(0, cut);
  if (cut != std::string::npos) p.read2 = rest.substr(cut + sizeof kSeparator - 1);
  if (p.sameFile) p.read2 = p.read1;
  return p;
}

uint32_t barcodeValue(const std::string& text) {
  uint32_t code = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t base = 0;
    switch (text[i]) {
      case 'C': base = 1; break;
      case 'T': base = 2; break;
      case 'G': base = 3; break;
      default: break;
    }
    code += base << (2 * i % 32);
  }
  return code;
}

// The barcode codes of the first read-1 records, so that cells can hold
// codes the run will meet, exactly or with one bit inverted.
std::vector<uint32_t> read1Codes(const Params& p) {
  std::vector<uint32_t> codes;
  ReferenceReader reader(p.read1);
  for (int i = 0; i < 16; ++i) {
    const ReferenceRecord r = reader.next();
    if (r.result == -1) break;
    const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(p.bcStart));
    if (r.result < 0 || start > r.seq.size()) continue;
    codes.push_back(barcodeValue(r.seq.substr(start, static_cast<uint64_t>(static_cast<int64_t>(p.bcLength)))));
  }
  return codes;
}

// 0 is an empty cell; 1-127 a read-1 code; 128-255 a read-1 code with bit
// (c & 31) inverted.
uint32_t cellValue(uint8_t c, const std::vector<uint32_t>& codes) {
  if (c == 0) return 0;
  if (codes.empty()) return c * 0x9E3779B1u;
  if (c & 0x80) return codes[((c >> 5) & 3) % codes.size()] ^ (1u << (c & 31));
  return codes[(c - 1u) % codes.size()];
}

struct Paths {
  std::string read1, read2, matrix, out;
};

void writeMatrix(const Params& p, const std::vector<uint32_t>& cells, const std::string& path) {
  H5::H5File file(path, H5F_ACC_TRUNC);
  const hsize_t dims[3] = {p.d0, p.d1, p.d2};
  const int rank = p.matrixForm == 7 ? 2 : 3;
  H5::DataSpace space(rank, dims);
  const H5::PredType& type = p.bigEndian64 ? H5::PredType::STD_U64BE : H5::PredType::NATIVE_UINT32;
  H5::DataSet dataset = file.createDataSet(p.matrixForm == 6 ? "bpMatrix_2" : "bpMatrix_1", type, space);
  if (rank == 3 && !cells.empty()) dataset.write(cells.data(), H5::PredType::NATIVE_UINT32);
}

Paths writeInputs(const Params& p, const std::vector<uint32_t>& cells) {
  const std::string& dir = fuzz_support::scratchDirectory();
  // Writing the matrix is the slowest step; most inputs keep the previous one.
  static std::string writtenMatrix;
  std::string matrix = std::to_string(p.matrixForm) + (p.bigEndian64 ? "b" : "n") +
                       std::to_string(p.d0) + "," + std::to_string(p.d1) + "," + std::to_string(p.d2);
  for (uint32_t c : cells) matrix += "," + std::to_string(c);
  for (const std::string& name : fuzz_support::entries(dir)) {
    if (name != "m.h5" || matrix != writtenMatrix) std::filesystem::remove(dir + "/" + name);
  }
  // A plain text that starts with the gzip magic would be inflated by zlib.
  auto gzipped = [](const std::string& text, bool gzip) {
    return gzip || (text.size() >= 2 && text[0] == '\x1f' && text[1] == '\x8b');
  };
  Paths paths;
  const bool gzip1 = gzipped(p.read1, p.gzip1);
  const bool gzip2 = gzipped(p.read2, p.gzip2);
  paths.read1 = dir + (gzip1 ? "/r1.fq.gz" : "/r1.fq");
  fuzz_support::writeFile(paths.read1, gzip1 ? fuzz_support::gzipBytes(p.read1) : p.read1);
  if (p.sameFile) {
    paths.read2 = paths.read1;
  } else {
    paths.read2 = dir + (gzip2 ? "/r2.fq.gz" : "/r2.fq");
    fuzz_support::writeFile(paths.read2, gzip2 ? fuzz_support::gzipBytes(p.read2) : p.read2);
  }
  paths.matrix = dir + "/m.h5";
  if (matrix != writtenMatrix) {
    writtenMatrix.clear();
    writeMatrix(p, cells, paths.matrix);
    writtenMatrix = matrix;
  }
  paths.out = dir + "/out.fq.gz";
  if (p.earlierOutput) fuzz_support::writeFile(paths.out, "earlier output");
  return paths;
}

struct Outcome {
  std::string errorKind;  // empty for success
  std::string error;
  bool errorIsPrefix = false;
  std::string console;
  std::string output;
};

// What the run must do, step by step as the run is described.
Outcome model(const Params& p, const Paths& paths, const std::vector<uint32_t>& cells) {
  Outcome o;
  auto failWith = [&](const char* kind, const std::string& message, bool prefix) {
    o.errorKind = kind;
    o.error = message;
    o.errorIsPrefix = prefix;
    o.output.clear();
    return o;
  };
  if (p.coordDivisor <= 0) {
    return failWith("invalid_argument", "coordDivisor must be a positive integer", false);
  }
  const std::string matrixError = "cannot read barcode-position matrix '" + paths.matrix + "': ";
  if (p.matrixForm == 6) return failWith("runtime_error", matrixError + "no dataset 'bpMatrix_1'", false);
  if (p.matrixForm == 7) {
    return failWith("runtime_error", matrixError + "dataset 'bpMatrix_1' has rank 2, expected 3", false);
  }
  o.console = "x:" + std::to_string(p.d0) + " y:" + std::to_string(p.d1) + " z:" +
              std::to_string(p.d2) + "\nbuilding map...\ndone!\nbeginning deconvolution...\n";

  std::map<uint32_t, std::vector<uint32_t>> cellsOf;
  for (uint32_t k = 0; k < cells.size(); ++k) {
    if (cells[k] != 0) cellsOf[cells[k]].push_back(k);
  }
  // The one cell of a code, or nothing for an absent or ambiguous code;
  // `present` says whether the search stops at it.
  auto find = [&](uint32_t code, bool* present, uint32_t* cell) {
    const auto it = cellsOf.find(code);
    *present = it != cellsOf.end();
    if (!*present || it->second.size() != 1) return false;
    *cell = it->second[0];
    return true;
  };

  ReferenceReader reader1(p.read1);
  ReferenceReader reader2(p.read2);
  const std::string name1 = "read 1 file '" + paths.read1 + "', record ";
  const std::string name2 = "read 2 file '" + paths.read2 + "', record ";
  int32_t total = 0, clean = 0, single = 0, misses = 0;
  while (total < p.maxReads) {
    const std::string n = std::to_string(total + 1);
    const ReferenceRecord a = reader1.next();
    if (a.result == -1) break;
    if (a.result < 0) return failWith("runtime_error", name1 + n + ": malformed FASTQ", true);
    const ReferenceRecord b = reader2.next();
    if (b.result == -1) {
      return failWith("runtime_error", name2 + n + ": read 2 has fewer records than read 1", false);
    }
    if (b.result < 0) return failWith("runtime_error", name2 + n + ": malformed FASTQ", true);
    std::string barcode, tag;
    try {
      barcode = a.seq.substr(static_cast<uint64_t>(static_cast<int64_t>(p.bcStart)),
                             static_cast<uint64_t>(static_cast<int64_t>(p.bcLength)));
      tag = a.seq.substr(static_cast<uint64_t>(static_cast<int64_t>(p.tagStart)),
                         static_cast<uint64_t>(static_cast<int64_t>(p.tagLength)));
    } catch (const std::out_of_range& e) {
      return failWith("out_of_range", e.what(), false);
    }
    const uint32_t code = barcodeValue(barcode);
    const int32_t flips = static_cast<int32_t>(2 * barcode.size());
    bool present = false, hit = false, exact = false;
    uint32_t cell = 0;
    hit = find(code, &present, &cell);
    exact = present;
    for (int32_t i = 0; !present && i < flips; ++i) hit = find(code ^ (1u << (i % 32)), &present, &cell);
    if (!hit) {
      ++misses;
    } else {
      ++(exact ? clean : single);
      if (!b.hasQualityLine) {
        return failWith("runtime_error",
                        name2 + n + ": the record has no quality line; read 2 must be FASTQ", false);
      }
      const uint32_t divisor = static_cast<uint32_t>(p.coordDivisor);
      o.output += "@" + barcode + "_" + tag + "#" + b.name + ":x" +
                  std::to_string(cell % p.d0 / divisor) + ":y" + std::to_string(cell / p.d0 / divisor) +
                  "\n" + b.seq + "\n+\n" + b.qual + "\n";
    }
    ++total;
  }
  o.console += "Total number of reads: " + std::to_string(total) + "\nClean hits: " +
               std::to_string(clean) + "\nSingle Error hits: " + std::to_string(single) +
               "\nMisses: " + std::to_string(misses) + "\nTotal hits: " + std::to_string(clean + single) +
               "\ndone!\n closing files.\nDemultiplexing completed.\n";
  return o;
}

Outcome run(const Params& p, const Paths& paths) {
  Outcome o;
  std::ostringstream console;
  try {
    RunDemultiplex(console, paths.read1.c_str(), paths.read2.c_str(), paths.matrix.c_str(),
                   paths.out.c_str(), p.maxReads, p.bcStart, p.bcLength, p.tagStart, p.tagLength,
                   p.coordDivisor);
  } catch (const std::out_of_range& e) {
    o.errorKind = "out_of_range";
    o.error = e.what();
  } catch (const std::invalid_argument& e) {
    o.errorKind = "invalid_argument";
    o.error = e.what();
  } catch (const std::runtime_error& e) {
    o.errorKind = "runtime_error";
    o.error = e.what();
  } catch (const std::exception& e) {
    o.errorKind = "other exception";
    o.error = e.what();
  }
  o.console = console.str();
  return o;
}

void compare(const Outcome& got, const Outcome& want, const Params& p, const Paths& paths,
             const std::vector<std::string>& inputs) {
  check(got.errorKind == want.errorKind,
        "error kind '" + got.errorKind + "' (" + got.error + "), expected '" + want.errorKind + "' (" + want.error + ")");
  if (want.errorIsPrefix) {
    check(got.error.compare(0, want.error.size(), want.error) == 0,
          "error '" + got.error + "', expected it to start with '" + want.error + "'");
  } else {
    check(got.error == want.error, "error '" + got.error + "', expected '" + want.error + "'");
  }
  // A failed run prints the lines up to the failure and never the report.
  check(got.console == want.console, "console:\n" + got.console + "expected:\n" + want.console);
  std::vector<std::string> expected = inputs;
  const bool outputExists = want.errorKind.empty() || p.earlierOutput;
  if (outputExists) expected.push_back("out.fq.gz");
  std::sort(expected.begin(), expected.end());
  check(fuzz_support::entries(fuzz_support::scratchDirectory()) == expected,
        "the directory holds other files than the inputs and the output");
  if (want.errorKind.empty()) {
    bool ok = false;
    const std::string output = fuzz_support::readGzip(paths.out, &ok);
    check(ok, "the output is not a complete gzip stream");
    check(output == want.output, "output:\n" + output + "expected:\n" + want.output);
  } else if (p.earlierOutput) {
    check(fuzz_support::readFile(paths.out) == "earlier output", "the earlier output was changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    H5::Exception::dontPrint();  // failures are checked through the run's errors
    return true;
  }();
  (void)quiet;
  const Params p = parse(data, size);
  const std::vector<uint32_t> codes = read1Codes(p);
  std::vector<uint32_t> cells;
  for (uint8_t c : p.cellBytes) cells.push_back(cellValue(c, codes));
  const Paths paths = writeInputs(p, cells);
  std::vector<std::string> inputs = fuzz_support::entries(fuzz_support::scratchDirectory());
  inputs.erase(std::remove(inputs.begin(), inputs.end(), "out.fq.gz"), inputs.end());
  compare(run(p, paths), model(p, paths, cells), p, paths, inputs);
  return 0;
}
