/*
 * Turns UMIs into 32-bit codes and looks up 64-bit keys in an ascending array. Owned and borrowed
 * keys both end in buildDirectory, which indexes them by their high bits; contains then searches
 * one bucket, or the whole array when there is no directory. The keys must already ascend, which
 * sortedUnique can test.
 */
#include "demux/molecule_set.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// A base's two bits, 4 for a byte that is no base of A, C, G, T.
struct UmiBases {
  uint8_t value[256];
  constexpr UmiBases() : value() {
    for (int i = 0; i < 256; ++i) value[i] = 4;
    value[static_cast<unsigned char>('A')] = 0;
    value[static_cast<unsigned char>('C')] = 1;
    value[static_cast<unsigned char>('T')] = 2;
    value[static_cast<unsigned char>('G')] = 3;
  }
};
constexpr UmiBases kUmiBases;

}  // namespace

bool MoleculeSet::umiCode(std::string_view umi, uint32_t* code) {
  if (umi.empty()) return false;
  uint32_t value = 0, other = 0;
  for (size_t i = 0; i < umi.size(); ++i) {
    const uint32_t base = kUmiBases.value[static_cast<unsigned char>(umi[i])];
    // Only the value 4 sets bit 2, so one test after the loop finds a bad byte anywhere.
    other |= base;
    // The first base takes the lowest bits: "CAT" gives 1 + 0 + (2 << 4) = 33. The shift wraps to
    // 0 at the 17th base.
    value += (base & 3) << ((2 * i) & 31);
  }
  if ((other & 4) != 0) return false;
  *code = value;
  return true;
}

MoleculeSet::MoleculeSet(std::vector<uint64_t> sortedKeys) : owned_(std::move(sortedKeys)) {
  // Moving a vector keeps its buffer, so keys_ stays valid when the set is moved.
  keys_ = owned_.data();
  count_ = owned_.size();
  buildDirectory();
}

MoleculeSet MoleculeSet::view(const uint64_t* keys, uint64_t count) {
  MoleculeSet set;
  set.keys_ = keys;
  set.count_ = count;
  set.buildDirectory();
  return set;
}

bool MoleculeSet::sortedUnique(const uint64_t* keys, uint64_t count) {
  for (uint64_t i = 1; i < count; ++i) {
    if (keys[i] <= keys[i - 1]) return false;
  }
  return true;
}

void MoleculeSet::buildDirectory() {
  directory_.clear();
  shift_ = 64;
  // Offsets are 32-bit: a set of 2^32 keys or more searches without one.
  if (count_ < 64 || count_ >= (uint64_t{1} << 32)) return;
  // About four keys a bucket over the keys' range.
  const uint64_t span = keys_[count_ - 1];
  int bits = 1;
  while (bits < 40 && (uint64_t{1} << bits) < count_ / 4) ++bits;
  // For 1000 keys, bits is 8, and the shift brings the largest key below 256.
  int shift = 0;
  while (shift < 64 && (span >> shift) >= (uint64_t{1} << bits)) ++shift;
  shift_ = shift;
  // One entry past the last key's bucket holds count_, so contains can read directory_[b + 1] as
  // an end.
  const uint64_t buckets = (span >> shift) + 2;
  directory_.resize(buckets);
  uint64_t at = 0;
  for (uint64_t b = 0; b < buckets; ++b) {
    while (at < count_ && (keys_[at] >> shift) < b) ++at;
    directory_[b] = static_cast<uint32_t>(at);
  }
}

bool MoleculeSet::contains(uint64_t key) const {
  const uint64_t* begin = keys_;
  const uint64_t* end = keys_ + count_;
  if (!directory_.empty()) {
    const uint64_t b = key >> shift_;
    if (b + 1 >= directory_.size()) return false;
    begin = keys_ + directory_[b];
    end = keys_ + directory_[b + 1];
  }
  const uint64_t* at = std::lower_bound(begin, end, key);
  return at != end && *at == key;
}

std::vector<uint64_t> MoleculeSet::unite(const uint64_t* a, uint64_t na, const uint64_t* b, uint64_t nb) {
  std::vector<uint64_t> out;
  out.reserve(na + nb);
  std::set_union(a, a + na, b, b + nb, std::back_inserter(out));
  return out;
}
