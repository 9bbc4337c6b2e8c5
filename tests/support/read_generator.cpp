/*
 * Writes seeded synthetic read pairs as gzip FASTQ and reads back the inputs that tests and
 * benchmarks need. The codes from readMatrixCodes feed writeReads, which runs one writer per mate
 * on its own thread. Each writer has its own generator and output buffer, so thread timing cannot
 * change the data. Records are built as text in that buffer and compressed in large chunks. The
 * order of random draws is part of the result: adding, removing or moving one changes the reads
 * that follow for the same seed.
 */
#include "read_generator.h"

#include <H5Cpp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "seeded_random.h"

namespace synthetic {

namespace {

constexpr int kRead1Length = 50;
constexpr int kBarcodeLength = 16;
constexpr int kRead2Length = 100;
constexpr size_t kChunkBytes = 1 << 20;

// Base characters by their 2-bit value in a barcode code.
constexpr char kBaseOfValue[4] = {'A', 'C', 'T', 'G'};

// Callers append to chunk() and call flushIfFull() after each record. close() must end a
// successful run, because the destructor only releases the handle and drops text still buffered.
class GzipWriter {
 public:
  explicit GzipWriter(const std::string& path) : path_(path) {
    file_ = gzopen(path.c_str(), "wb6");
    if (file_ == nullptr) throw std::runtime_error("cannot create '" + path + "'");
    gzbuffer(file_, 1 << 17);
    // The slack lets the record that crosses the threshold fit without a reallocation.
    chunk_.reserve(kChunkBytes + 4096);
  }
  ~GzipWriter() {
    if (file_ != nullptr) gzclose(file_);
  }
  std::string& chunk() { return chunk_; }
  void flushIfFull() {
    if (chunk_.size() >= kChunkBytes) flush();
  }
  void close() {
    flush();
    const int rc = gzclose(file_);
    // Cleared before the check, so that the destructor does not close the handle again when this
    // throws.
    file_ = nullptr;
    if (rc != Z_OK) throw std::runtime_error("cannot write '" + path_ + "'");
  }

 private:
  void flush() {
    if (chunk_.empty()) return;
    if (gzwrite(file_, chunk_.data(), static_cast<unsigned>(chunk_.size())) !=
        static_cast<int>(chunk_.size())) {
      throw std::runtime_error("cannot write '" + path_ + "'");
    }
    chunk_.clear();
  }
  std::string path_;
  gzFile file_ = nullptr;
  std::string chunk_;
};

void appendRandomBases(std::string& out, Rng& rng, int count) {
  // One 64-bit draw yields 32 bases of two bits each; 50 bases take two draws and discard the
  // unused bits.
  uint64_t bits = 0;
  for (int i = 0; i < count; ++i) {
    if (i % 32 == 0) bits = rng.next();
    out.push_back(kBaseOfValue[bits & 3]);
    bits >>= 2;
  }
}

// Binned Illumina-like qualities: mostly F, some :, , and #.
void appendQualities(std::string& out, Rng& rng, int count) {
  uint64_t bits = 0;
  for (int i = 0; i < count; ++i) {
    if (i % 8 == 0) bits = rng.next();
    const unsigned v = bits & 0xFF;
    bits >>= 8;
    // Of 256 byte values, 217 give F, 26 give a colon, 10 a comma and 3 a hash.
    out.push_back(v < 217 ? 'F' : v < 243 ? ':' : v < 253 ? ',' : '#');
  }
}

// Both mates of a pair get the same name; pair 1234567 becomes 1102:234:567.
void appendHeader(std::string& out, uint64_t pair, char mate) {
  char header[64];
  const int n = std::snprintf(header, sizeof header, "@SIM:1:FC01:1:%u:%u:%u %c:N:0:1\n",
                              static_cast<unsigned>(1101 + pair / 1000000),
                              static_cast<unsigned>(pair / 1000 % 1000),
                              static_cast<unsigned>(pair % 1000), mate);
  out.append(header, static_cast<size_t>(n));
}

void appendBarcode(std::string& out, uint32_t code) {
  // The lowest two bits are the first base: code 6 is written as TC followed by fourteen A.
  for (int i = 0; i < kBarcodeLength; ++i) out.push_back(kBaseOfValue[(code >> (2 * i)) & 3]);
}

// Does 33 lookups. A substitution that flips both bits of a base, such as A to G, is not covered.
bool foundWithinOneBit(const std::unordered_set<uint32_t>& codes, uint32_t code) {
  if (codes.count(code) != 0) return true;
  for (int bit = 0; bit < 32; ++bit) {
    if (codes.count(code ^ (1u << bit)) != 0) return true;
  }
  return false;
}

ReadCounts writeRead1(const ReadParams& params, const std::vector<uint32_t>& matrixCodes,
                      const std::string& path) {
  // Checked before the output is created, and needed because drawing an index requires at least
  // one code.
  if (matrixCodes.empty()) throw std::runtime_error("the matrix has no barcode to draw from");
  std::unordered_set<uint32_t> codeSet;
  if (params.mix == BarcodeMix::AllMiss) codeSet.insert(matrixCodes.begin(), matrixCodes.end());

  Rng rng(mix64(params.seed) ^ 0x1111);
  ReadCounts counts;
  GzipWriter writer(path);
  for (uint64_t pair = 0; pair < params.pairs; ++pair) {
    uint32_t code;
    if (params.mix == BarcodeMix::AllMiss) {
      // Redraws rarely: a million codes exclude at most 33 million of the 4.3 billion values.
      do code = rng.next32();
      while (foundWithinOneBit(codeSet, code));
      ++counts.random;
    } else {
      // Both draws happen for every pair, even when the code is then replaced by a random one.
      const double u = rng.unit();
      code = matrixCodes[rng.below(matrixCodes.size())];
      if (u < 0.70) {
        ++counts.exact;
      } else if (u < 0.80) {
        code ^= 1u << rng.below(32);
        ++counts.oneBit;
      } else if (u < 0.85) {
        const unsigned base = static_cast<unsigned>(rng.below(kBarcodeLength));
        const uint32_t old = (code >> (2 * base)) & 3;
        // Adding 1 to 3 modulo 4 never gives the old base: old 3 with draw 2 gives 6 & 3 = 2.
        const uint32_t replacement = (old + 1 + static_cast<uint32_t>(rng.below(3))) & 3;
        code = (code & ~(3u << (2 * base))) | (replacement << (2 * base));
        // The counts tell how a code was made, not what a lookup finds: two of the three
        // substitutions also differ by a single bit.
        ++counts.substituted;
      } else {
        code = rng.next32();
        ++counts.random;
      }
    }
    std::string& out = writer.chunk();
    appendHeader(out, pair, '1');
    const int start = static_cast<int>(params.barcodeStart);
    if (start > 0) appendRandomBases(out, rng, start);
    appendBarcode(out, code);
    appendRandomBases(out, rng, std::max(kRead1Length - kBarcodeLength - start, 10));
    out.append("\n+\n");
    // Must repeat the sequence length above: start 0 gives 16 + 34 = 50, start 30 gives 16 + 30 +
    // 10 = 56.
    appendQualities(out, rng, kBarcodeLength + start + std::max(kRead1Length - kBarcodeLength - start, 10));
    out.push_back('\n');
    writer.flushIfFull();
  }
  writer.close();
  return counts;
}

void writeRead2(const ReadParams& params, const std::string& path) {
  Rng rng(mix64(params.seed) ^ 0x2222);
  GzipWriter writer(path);
  for (uint64_t pair = 0; pair < params.pairs; ++pair) {
    std::string& out = writer.chunk();
    appendHeader(out, pair, '2');
    appendRandomBases(out, rng, kRead2Length);
    out.append("\n+\n");
    appendQualities(out, rng, kRead2Length);
    out.push_back('\n');
    writer.flushIfFull();
  }
  writer.close();
}

}  // namespace

ReadCounts writeReads(const ReadParams& params, const std::vector<uint32_t>& matrixCodes,
                      const std::string& read1Path, const std::string& read2Path) {
  // The two mates share nothing but the pair number, so they are written on
  // two threads.
  std::exception_ptr read2Failure;
  std::thread read2Thread([&] {
    try {
      writeRead2(params, read2Path);
    } catch (...) {
      // An exception leaving the thread function would terminate the program, so it is kept and
      // rethrown after the join.
      read2Failure = std::current_exception();
    }
  });
  ReadCounts counts;
  try {
    counts = writeRead1(params, matrixCodes, read1Path);
  } catch (...) {
    // Destroying a joinable thread terminates the program, so join first. If both mates fail, the
    // read 1 error is the one reported.
    read2Thread.join();
    throw;
  }
  read2Thread.join();
  if (read2Failure) std::rethrow_exception(read2Failure);
  return counts;
}

std::vector<uint32_t> readMatrixCodes(const std::string& path) {
  H5::H5File file(path, H5F_ACC_RDONLY);
  H5::DataSet dataset = file.openDataSet("bpMatrix_1");
  H5::DataSpace space = dataset.getSpace();
  std::vector<uint32_t> cells(static_cast<size_t>(space.getSimpleExtentNpoints()));
  dataset.read(cells.data(), H5::PredType::NATIVE_UINT32);
  std::vector<uint32_t> codes;
  codes.reserve(cells.size());
  for (uint32_t c : cells) {
    // Repeated codes stay in, so a code held by two cells is drawn twice as often.
    if (c != 0) codes.push_back(c);
  }
  return codes;
}

void writePlainPrefix(const std::string& source, const std::string& target, uint64_t minBytes) {
  gzFile in = gzopen(source.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot open '" + source + "'");
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (out == nullptr) {
    gzclose(in);
    throw std::runtime_error("cannot create '" + target + "'");
  }
  // Copy whole lines; stop at the first record boundary past minBytes.
  char line[4096];
  uint64_t written = 0, lines = 0;
  bool ok = true;
  while (gzgets(in, line, sizeof line) != nullptr) {
    const size_t n = std::char_traits<char>::length(line);
    ok = ok && std::fwrite(line, 1, n, out) == n;
    written += n;
    // A line longer than the buffer arrives in pieces, and only the piece with the newline counts.
    // The line count must advance before the size test, or record boundaries would be lost. With
    // 250-byte records and minBytes 900, copying stops after the fourth.
    if (line[n - 1] == '\n' && ++lines % 4 == 0 && written >= minBytes) break;
  }
  int errnum = Z_OK;
  // gzgets returns null both at the end and on an error, so the state is queried while the handle
  // is still open.
  gzerror(in, &errnum);
  gzclose(in);
  // fclose comes first so that it runs even after a failed write; it also reports errors from
  // flushing buffered data.
  ok = std::fclose(out) == 0 && ok;
  if (!ok || (errnum != Z_OK && errnum != Z_BUF_ERROR)) {
    throw std::runtime_error("cannot write '" + target + "'");
  }
}

}  // namespace synthetic
