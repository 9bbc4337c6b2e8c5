/*
 * Builds one reproducible set of read pairs and matrix codes, then offers edits that damage single
 * records. The set is built on first use and shared as const, so a case damages its own copy
 * before joining the records. Each random draw shifts all later ones, so reordering draws changes
 * the data.
 */
#include "fault_inputs_support.h"

#include <random>
#include <set>

#include "demux/barcode_codec.h"

namespace testing_support {

namespace {

std::string randomBases(std::mt19937& random, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "ACGT"[random() & 3];
  return s;
}

}  // namespace

const Inputs& baseInputs() {
  static const Inputs inputs = [] {
    Inputs in;
    std::mt19937 random(20261221);
    std::vector<std::string> barcodes;
    std::set<uint32_t> seen;
    while (barcodes.size() < static_cast<size_t>(kSide * kSide)) {
      const std::string b = randomBases(random, 12);
      // Duplicates are redrawn, so all 1024 cells hold distinct codes.
      if (seen.insert(seq_to_int(b)).second) barcodes.push_back(b);
    }
    for (const std::string& b : barcodes) in.cells.push_back(seq_to_int(b));
    for (int i = 0; i < kPairs; ++i) {
      // A copy, so the change below leaves the matrix's barcode intact.
      std::string barcode = barcodes[random() % barcodes.size()];
      const unsigned kind = random() % 10;
      if (kind == 7) {
        char& base = barcode[random() % 12];
        base = base == 'A' ? 'C' : base == 'C' ? 'A' : base == 'G' ? 'T' : 'G';
      } else if (kind >= 8) {
        barcode = randomBases(random, 12);
      }
      const std::string seq1 = barcode + randomBases(random, 18);
      const std::string name = "pair" + std::to_string(i + 1);
      in.read1.push_back("@" + name + " 1:N:0\n" + seq1 + "\n+\n" + std::string(seq1.size(), 'F') + "\n");
      std::string qual;
      // Qualities run from '#' to 'J', which includes '@', so a quality line may start like a
      // header.
      for (int k = 0; k < 40; ++k) qual += static_cast<char>('#' + random() % 40);
      in.read2.push_back("@" + name + " 2:N:0\n" + randomBases(random, 40) + "\n+\n" + qual + "\n");
    }
    return in;
  }();
  return inputs;
}

std::string join(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += r;
  return text;
}

void malform(std::vector<std::string>& records, int k) {
  std::string& r = records[k - 1];
  // Inserts before the record's final newline.
  r.insert(r.size() - 1, "F");
}

void shorten(std::vector<std::string>& records, int k) {
  records[k - 1] = "@pair" + std::to_string(k) + " 1:N:0\nACGTA\n+\nFFFFF\n";
}

size_t gzipAt(const std::string& gz, int k) {
  // With 2020 bytes, pair 5000 of 10000 gives offset 1000; under 20 bytes the subtraction would
  // wrap.
  return static_cast<size_t>(static_cast<double>(gz.size() - 20) * k / kPairs);
}

}  // namespace testing_support
