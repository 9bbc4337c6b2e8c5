// The molecules of a run's exact reads: the (cell, UMI) pairs of the reads
// whose barcode is one cell's exactly, as a sorted set of 64-bit keys.
//
// A key is the cell number (x + y * xExtent, below 2^32) in its high 32 bits
// and the UMI's code (its bases two bits each, as barcodes are coded) in the
// low 32: exact for UMIs of up to 16 bases, so the set has no false
// positives of its own (a longer UMI's bases beyond the 16th fold onto the
// first ones, a collision chance of 4^-16 per pair of molecules of a cell).
// A UMI with a base other than A, C, G or T gives no key. 8 bytes per
// distinct molecule, plus a directory of 1 byte per molecule built when the
// set is made or mapped, so a lookup costs one or two cache misses rather
// than a binary search's thirty: 2.6 GB for the 2.9 x 10^8 molecules of
// 10^9 pairs at 3.5 reads per molecule. (A Bloom filter at 1 % false
// positives would take 1.2 bytes per molecule; the exact set was chosen for
// its exact merges and its lack of false positives; see docs/program.md.)
// Sets of lanes and chunks merge exactly: their union.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class MoleculeSet {
 public:
  static uint64_t key(uint64_t cell, uint32_t umi) { return cell << 32 | umi; }
  // The UMI's code; false for a UMI with a base other than A, C, G or T, or
  // an empty one.
  static bool umiCode(std::string_view umi, uint32_t* code);

  MoleculeSet() = default;
  // Takes keys sorted and without repeats.
  explicit MoleculeSet(std::vector<uint64_t> sortedKeys);
  // A read-only view of `count` sorted keys at `keys`, which must outlive it.
  static MoleculeSet view(const uint64_t* keys, uint64_t count);
  MoleculeSet(MoleculeSet&&) noexcept = default;
  MoleculeSet& operator=(MoleculeSet&&) noexcept = default;
  MoleculeSet(const MoleculeSet&) = delete;
  MoleculeSet& operator=(const MoleculeSet&) = delete;

  bool contains(uint64_t key) const;
  uint64_t size() const { return count_; }
  const uint64_t* keys() const { return keys_; }
  // The bytes the set and its directory take.
  uint64_t memoryBytes() const { return count_ * 8 + directory_.size() * 4; }
  // Whether the keys are sorted without repeats (a mapped file's check).
  static bool sortedUnique(const uint64_t* keys, uint64_t count);

  // The union of two sorted key ranges.
  static std::vector<uint64_t> unite(const uint64_t* a, uint64_t na, const uint64_t* b, uint64_t nb);

 private:
  void buildDirectory();

  std::vector<uint64_t> owned_;
  const uint64_t* keys_ = nullptr;
  uint64_t count_ = 0;
  // directory_[b]: the first key at or above bucket b (key >> shift_).
  std::vector<uint32_t> directory_;
  int shift_ = 64;
};
