// Writes the example data set bundled with the package (inst/extdata):
//
//   example_bpMatrix.h5    barcode-position matrix: dataset "bpMatrix_1",
//                          40 x 40 x 1 uint32 barcode codes, 0 = empty cell
//   example_R1.fastq.gz    read 1: 16-base barcode at 0, 10-base tag at 16,
//                          then TTTT (30 bases)
//   example_R2.fastq.gz    read 2: 50 bases, paired record by record
//
// Each read pair is of one kind, and its name says which and where it must
// land, so the output of a run can be checked against the names:
//
//   rNNN_exact_xX_yY          barcode of cell (X, Y) as it is
//   rNNN_onebit_bitB_xX_yY    barcode of cell (X, Y) with bit B of its code
//                             inverted (one base substituted)
//   rNNN_ambiguous            the code found in two cells
//   rNNN_ambiguous_bitB       that code with bit B inverted
//   rNNN_miss                 a code that is neither indexed nor one bit away
//                             from an indexed code
//
// The barcode codes of the matrix are at least three bits apart from each
// other, so every one-bit variant resolves to its own cell only. The program
// checks every pair against an independent model of the barcode search before
// it writes anything. It is deterministic: the same build writes the same
// reads and cells.
//
// Usage: make_example_data OUTPUT_DIRECTORY
#include <H5Cpp.h>
#include <zlib.h>

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kExtent = 40;  // cells per side
constexpr int kBarcodeBases = 16;
constexpr int kTagBases = 10;
constexpr int kRead2Bases = 50;
constexpr int kExactPairs = 60;
constexpr int kOneBitPairs = 30;
constexpr int kAmbiguousExactPairs = 6;
constexpr int kAmbiguousOneBitPairs = 4;
constexpr int kMissPairs = 20;

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t state_;
};

int bitDistance(uint32_t a, uint32_t b) { return static_cast<int>(std::bitset<32>(a ^ b).count()); }

// The 16-base text whose code is `code`: base i in bits 2i and 2i + 1, with
// A = 0, C = 1, T = 2, G = 3.
std::string barcodeText(uint32_t code) {
  static const char kBases[] = "ACTG";
  std::string text;
  for (int i = 0; i < kBarcodeBases; ++i) text += kBases[(code >> (2 * i)) & 3u];
  return text;
}

uint32_t codeOf(const std::string& text) {
  uint32_t code = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t value = 0;
    switch (text[i]) {
      case 'C': value = 1; break;
      case 'T': value = 2; break;
      case 'G': value = 3; break;
      default: break;
    }
    code += value << ((2 * i) % 32);
  }
  return code;
}

std::string randomBases(Random& random, int n) {
  static const char kBases[] = "ACGT";
  std::string s;
  for (int i = 0; i < n; ++i) s += kBases[random.below(4)];
  return s;
}

std::string randomQuality(Random& random, int n) {
  static const char kScores[] = "FFFF:,";
  std::string s;
  for (int i = 0; i < n; ++i) s += kScores[random.below(6)];
  return s;
}

struct Cell {
  uint32_t x;
  uint32_t y;
  uint32_t code;
};

struct Pair {
  std::string kind;  // name without the record number
  uint32_t code;     // barcode code carried by read 1
  bool written;      // whether a run must write the pair
  uint32_t x, y;     // where it must land when written
};

// An independent model of the barcode search: exact code, then each single
// bit from the lowest; an ambiguous code found first means no hit.
bool expectedHit(const std::unordered_map<uint32_t, std::vector<size_t>>& cellsOfCode,
                 uint32_t code, size_t* cellIndex) {
  auto probe = [&](uint32_t candidate, bool* found) {
    auto it = cellsOfCode.find(candidate);
    if (candidate == 0 || it == cellsOfCode.end()) return false;
    *found = it->second.size() == 1;
    if (*found) *cellIndex = it->second[0];
    return true;
  };
  bool found = false;
  if (probe(code, &found)) return found;
  for (int bit = 0; bit < 2 * kBarcodeBases; ++bit) {
    if (probe(code ^ (1u << bit), &found)) return found;
  }
  return false;
}

void writeGzip(const std::string& path, const std::string& content) {
  gzFile out = gzopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  const bool written = gzwrite(out, content.data(), static_cast<unsigned>(content.size())) ==
                       static_cast<int>(content.size());
  if (gzclose(out) != Z_OK || !written) throw std::runtime_error("cannot write " + path);
}

void writeMatrix(const std::string& path, const std::vector<uint32_t>& cells) {
  H5::H5File file(path, H5F_ACC_TRUNC);
  const hsize_t dims[3] = {kExtent, kExtent, 1};
  H5::DataSpace space(3, dims);
  H5::DSetCreatPropList properties;
  H5Pset_obj_track_times(properties.getId(), false);  // no timestamps: reproducible bytes
  H5::DataSet dataset =
      file.createDataSet("bpMatrix_1", H5::PredType::STD_U32LE, space, properties);
  dataset.write(cells.data(), H5::PredType::NATIVE_UINT32);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Random random(20240611);

  // Cells: HDF5 index [y][x][0] is cell number y * 40 + x, at (x, y).
  std::vector<uint32_t> matrix(kExtent * kExtent, 0);
  std::vector<Cell> cells;  // occupied cells with a code of their own
  std::vector<uint32_t> codes;
  auto freshCode = [&](int minDistance) {
    for (;;) {
      const uint32_t candidate = static_cast<uint32_t>(random.next());
      if (candidate == 0) continue;
      bool clear = true;
      for (uint32_t c : codes) clear = clear && bitDistance(c, candidate) >= minDistance;
      if (clear) return candidate;
    }
  };
  const uint32_t ambiguousCode = freshCode(3);
  codes.push_back(ambiguousCode);
  const uint32_t ambiguousCells[2] = {7 * kExtent + 5, 22 * kExtent + 31};
  for (uint32_t k = 0; k < kExtent * kExtent; ++k) {
    if (k == ambiguousCells[0] || k == ambiguousCells[1]) {
      matrix[k] = ambiguousCode;
      continue;
    }
    if (k != 0 && random.below(10) == 0) continue;  // about a tenth stays empty
    const uint32_t code = freshCode(3);
    codes.push_back(code);
    matrix[k] = code;
    cells.push_back({k % kExtent, k / kExtent, code});
  }

  std::unordered_map<uint32_t, std::vector<size_t>> cellsOfCode;
  for (uint32_t k = 0; k < matrix.size(); ++k) {
    if (matrix[k] != 0) cellsOfCode[matrix[k]].push_back(k);
  }

  std::vector<Pair> pairs;
  auto coordinates = [](const Cell& c) {
    return "_x" + std::to_string(c.x) + "_y" + std::to_string(c.y);
  };
  for (int i = 0; i < kExactPairs; ++i) {
    // The first exact pair uses cell 0, whose position packs to 0.
    const Cell& c = i == 0 ? cells[0] : cells[random.below(cells.size())];
    pairs.push_back({"exact" + coordinates(c), c.code, true, c.x, c.y});
  }
  for (int i = 0; i < kOneBitPairs; ++i) {
    const Cell& c = cells[random.below(cells.size())];
    const uint32_t bit = random.below(2 * kBarcodeBases);
    pairs.push_back({"onebit_bit" + std::to_string(bit) + coordinates(c), c.code ^ (1u << bit),
                     true, c.x, c.y});
  }
  for (int i = 0; i < kAmbiguousExactPairs; ++i) {
    pairs.push_back({"ambiguous", ambiguousCode, false, 0, 0});
  }
  for (int i = 0; i < kAmbiguousOneBitPairs; ++i) {
    const uint32_t bit = random.below(2 * kBarcodeBases);
    pairs.push_back({"ambiguous_bit" + std::to_string(bit), ambiguousCode ^ (1u << bit), false,
                     0, 0});
  }
  for (int i = 0; i < kMissPairs; ++i) {
    pairs.push_back({"miss", freshCode(2), false, 0, 0});
  }
  for (size_t i = pairs.size() - 1; i > 0; --i) std::swap(pairs[i], pairs[random.below(i + 1)]);

  std::string read1;
  std::string read2;
  int written = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    const std::string barcode = barcodeText(p.code);
    size_t cellIndex = 0;
    const bool hit = expectedHit(cellsOfCode, codeOf(barcode), &cellIndex);
    if (hit != p.written ||
        (hit && (cellIndex % kExtent != p.x || cellIndex / kExtent != p.y))) {
      std::fprintf(stderr, "pair %zu (%s) would not demultiplex as its name says\n", i + 1,
                   p.kind.c_str());
      return 1;
    }
    written += hit ? 1 : 0;
    char number[24];
    std::snprintf(number, sizeof number, "r%03zu_", i + 1);
    const std::string name = number + p.kind;
    const std::string sequence1 = barcode + randomBases(random, kTagBases) + "TTTT";
    read1 += "@" + name + " 1:N:0\n" + sequence1 + "\n+\n" +
             randomQuality(random, static_cast<int>(sequence1.size())) + "\n";
    read2 += "@" + name + " 2:N:0\n" + randomBases(random, kRead2Bases) + "\n+\n" +
             randomQuality(random, kRead2Bases) + "\n";
  }

  try {
    writeMatrix(dir + "/example_bpMatrix.h5", matrix);
    writeGzip(dir + "/example_R1.fastq.gz", read1);
    writeGzip(dir + "/example_R2.fastq.gz", read2);
  } catch (const H5::Exception& e) {
    std::fprintf(stderr, "cannot write the matrix: %s\n", e.getCDetailMsg());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%zu pairs: %d exact, %d one-bit, %d ambiguous, %d misses; %d to be written\n",
              pairs.size(), kExactPairs, kOneBitPairs,
              kAmbiguousExactPairs + kAmbiguousOneBitPairs, kMissPairs, written);
  return 0;
}
