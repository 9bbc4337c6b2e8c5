/*
 * Turns the bytes of a fuzz input into the files of one demultiplexing run. parse() splits the
 * bytes into numbers, flags, cell bytes and two texts; matrixCells() then maps the cell bytes to
 * barcode codes taken from read 1's own records, and writeInputs() puts the texts and the matrix
 * into the scratch directory. inputEntries() lists that directory, so it belongs after
 * writeInputs(). The matrix file outlives a call, and a static key in writeInputs() tells whether
 * it can serve the next one.
 */
#include "run_inputs.h"

#include <H5Cpp.h>

#include <algorithm>
#include <filesystem>

#include "fuzz_support.h"
#include "reference_reader.h"

namespace fuzz_support {

namespace {

const char kSeparator[] = "\n~~\n";

// Small values mostly, and the edges now and then.
int32_t number(uint8_t b) {
  static const int32_t kSpecial[16] = {-1, -2, -7, INT32_MIN, INT32_MAX, 31, 32, 33,
                                       64, 100, 1000, 65535, 65536, 1 << 30, -1000, 17};
  // Bytes below 0xF0 give 0 to 23 and the top sixteen index the table: 26 gives 2, 0xF3 gives
  // INT32_MIN.
  return b < 0xF0 ? b % 24 : kSpecial[b - 0xF0];
}

// The barcode codes of the first read-1 records, so that cells can hold
// codes the run will meet, exactly or with one bit inverted.
std::vector<uint32_t> read1Codes(const Params& p) {
  std::vector<uint32_t> codes;
  ReferenceReader reader(p.read1);
  for (int i = 0; i < 16; ++i) {
    const ReferenceRecord r = reader.next();
    // Only -1 ends the text; a damaged record is skipped below and reading goes on, bounded by the
    // loop's 16 calls.
    if (r.result == -1) break;
    // Sign extension makes a negative start huge, so the size test skips the record before
    // substr() could throw; a negative length likewise becomes huge and takes the rest of the
    // sequence.
    const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(p.bcStart));
    if (r.result < 0 || start > r.seq.size()) continue;
    codes.push_back(barcodeValue(r.seq.substr(start, static_cast<uint64_t>(static_cast<int64_t>(p.bcLength)))));
  }
  return codes;
}

uint32_t cellValue(uint8_t c, const std::vector<uint32_t>& codes) {
  if (c == 0) return 0;
  if (codes.empty()) return c * 0x9E3779B1u;
  // Bits 5 and 6 pick one of the first four codes and the low five bits the bit to invert: 0xA5
  // takes code 1 (modulo the count) and flips bit 5.
  if (c & 0x80) return codes[((c >> 5) & 3) % codes.size()] ^ (1u << (c & 31));
  return codes[(c - 1u) % codes.size()];
}

void writeMatrix(const Params& p, const std::vector<uint32_t>& cells, const std::string& path) {
  H5::H5File file(path, H5F_ACC_TRUNC);
  const hsize_t dims[3] = {p.d0, p.d1, p.d2};
  const int rank = p.matrixForm == 7 ? 2 : 3;
  H5::DataSpace space(rank, dims);
  const H5::PredType& type = p.bigEndian64 ? H5::PredType::STD_U64BE : H5::PredType::NATIVE_UINT32;
  H5::DataSet dataset = file.createDataSet(p.matrixForm == 6 ? "bpMatrix_2" : "bpMatrix_1", type, space);
  // For rank 2 the space has only d0 * d1 elements, which need not match the cell count, so
  // nothing is written. HDF5 converts the 32-bit cells to the stored type.
  if (rank == 3 && !cells.empty()) dataset.write(cells.data(), H5::PredType::NATIVE_UINT32);
}

}  // namespace

Params parse(const uint8_t* data, size_t size) {
  // Zero-filled, so header bytes missing from a short input read as 0.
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
  static constexpr Correction kRules[4] = {Correction::First, Correction::Unique, Correction::Exact,
                                           Correction::Substitution};
  // The byte packs four choices: 118 gives d0 = 3, d1 = 3, d2 = 1 and rule 1, Unique. The index is
  // at most 255 / 75 = 3.
  p.correction = kRules[head[7] / 75];
  if (head[7] >= 225) {
    // The rules of the cells one base away: a matrix of one layer (d2 would
    // be 0 by the rule above), the substitution rule for an even byte, the
    // posterior rule for an odd one.
    p.d2 = 1;
    p.correction = head[7] % 2 == 0 ? Correction::Substitution : Correction::Posterior;
  }
  size_t at = size < 8 ? size : 8;
  const size_t cells = static_cast<size_t>(p.d0) * p.d1 * p.d2;
  for (size_t k = 0; k < cells; ++k) p.cellBytes.push_back(at < size ? data[at++] : 0);
  const std::string rest(reinterpret_cast<const char*>(data) + at, size - at);
  const size_t cut = rest.find(kSeparator);
  p.read1 = rest.substr(0, cut);
  // sizeof counts the terminating NUL, hence the - 1. Without a separator the whole rest is read 1
  // and read 2 stays empty.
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
    // Two bits per base, the first lowest: "CTG" gives 1 + 8 + 48 = 57. From the 17th base the
    // shift starts again at 0, and the sum carries into higher bits where an OR would not.
    code += base << (2 * i % 32);
  }
  return code;
}

std::vector<uint32_t> matrixCells(const Params& p) {
  const std::vector<uint32_t> codes = read1Codes(p);
  std::vector<uint32_t> cells;
  for (uint8_t c : p.cellBytes) cells.push_back(cellValue(c, codes));
  return cells;
}

Paths writeInputs(const Params& p, const std::vector<uint32_t>& cells) {
  const std::string& dir = fuzz_support::scratchDirectory();
  // Writing the matrix is the slowest step; most inputs keep the previous one.
  static std::string writtenMatrix;
  // The key covers form, storage type and extents besides the cells, since each of them changes
  // the file.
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
    // Cleared first, so that a write that throws leaves no key vouching for a partial file.
    writtenMatrix.clear();
    writeMatrix(p, cells, paths.matrix);
    writtenMatrix = matrix;
  }
  paths.out = dir + "/out.fq.gz";
  // Must follow the removal loop above, which would delete it.
  if (p.earlierOutput) fuzz_support::writeFile(paths.out, "earlier output");
  return paths;
}

std::vector<std::string> inputEntries() {
  std::vector<std::string> inputs = entries(scratchDirectory());
  inputs.erase(std::remove(inputs.begin(), inputs.end(), "out.fq.gz"), inputs.end());
  return inputs;
}

}  // namespace fuzz_support
