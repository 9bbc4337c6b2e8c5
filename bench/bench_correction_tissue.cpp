// tessel_bench_correction_tissue: what each correction rule makes of reads
// from a tissue on a chip, with base qualities and errors drawn from them.
//
//   tessel_bench_correction_tissue CELLS BASES PAIRS DEPTH SEED [READS_PER_MOLECULE [UMI_BASES]]
//
// The chip: CELLS cells on a square grid, each with a random code of BASES
// bases (1-16; codes repeating by chance are held by two cells, as on a
// real chip). The tissue: an ellipse covering a third of the chip. Cells
// under it have uneven abundance (log-normal, sigma 1, cut at 3 sigma); 95 %
// of the reads come from them by abundance, 5 % from anywhere on the chip
// (ambient RNA). The run's exact reads per cell (the posterior rule's prior)
// are drawn for a whole run of DEPTH reads per tissue cell (Poisson per cell,
// from the same abundances and the share of reads without error), plus the
// exact reads of the PAIRS reads measured. Qualities of read 1: Phred 37 at
// the first base, falling by half a point a base, and at each base a dip to
// Phred 2-15 with chance 1 % rising by 0.2 % a base; each base is an error
// (another base, at random) with the chance its quality gives.
//
// For every rule, as key=value lines prefixed by its name: recall (the
// share of single-error reads assigned to the cell they came from),
// precision (the share of corrected reads that are right), the ambiguous
// share of the single-error reads, the shares of all reads right / wrong,
// the search's cost per pair (ns_pair). Also the chip's occupancy, the share
// of single-error reads, and the memory of the index and of the counts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "seeded_random.h"
#include "demux/barcode_search.h"
#include "demux/cell_counts.h"
#include "demux/correction.h"
#include "demux/molecule_set.h"
#include "demux/position_index.h"
#include "matrix_generator.h"

namespace {

struct Read {
  uint32_t code;
  uint32_t truth;  // packed position
  uint8_t errors;
  char quality[16];
  char umi[16];    // as read
};

// A Bloom filter of `bits` bits and `hashes` hashes (double hashing).
class Bloom {
 public:
  Bloom(uint64_t bits, int hashes) : words_((bits + 63) / 64, 0), bits_(words_.size() * 64), hashes_(hashes) {}
  void add(uint64_t key) {
    const uint64_t h1 = synthetic::mix64(key), h2 = synthetic::mix64(key ^ 0x5bd1e995ull) | 1;
    for (int i = 0; i < hashes_; ++i) {
      const uint64_t b = (h1 + i * h2) % bits_;
      words_[b / 64] |= uint64_t{1} << (b % 64);
    }
  }
  bool contains(uint64_t key) const {
    const uint64_t h1 = synthetic::mix64(key), h2 = synthetic::mix64(key ^ 0x5bd1e995ull) | 1;
    for (int i = 0; i < hashes_; ++i) {
      const uint64_t b = (h1 + i * h2) % bits_;
      if ((words_[b / 64] >> (b % 64) & 1) == 0) return false;
    }
    return true;
  }

 private:
  std::vector<uint64_t> words_;
  uint64_t bits_;
  int hashes_;
};

double uniform(synthetic::Rng& rng) { return static_cast<double>(rng.next() >> 11) / 9007199254740992.0; }

double gammaDraw(synthetic::Rng& rng, int shape, double scale) {
  // An integer shape: a sum of exponentials.
  double sum = 0;
  for (int i = 0; i < shape; ++i) sum -= std::log(uniform(rng) + 1e-300);
  return sum * scale;
}

// A standard normal from the cell's own stream, so abundances need no storage.
double normalOf(uint64_t seed, uint64_t k) {
  const double u1 = (static_cast<double>(synthetic::mix64(seed + 2 * k) >> 11) + 0.5) / 9007199254740992.0;
  const double u2 = static_cast<double>(synthetic::mix64(seed + 2 * k + 1) >> 11) / 9007199254740992.0;
  return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

uint32_t poisson(synthetic::Rng& rng, double lambda) {
  if (lambda <= 0) return 0;
  if (lambda > 40) {
    const double u1 = uniform(rng) + 1e-300, u2 = uniform(rng);
    const double z = std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    const double v = std::round(lambda + std::sqrt(lambda) * z);
    return v < 0 ? 0 : static_cast<uint32_t>(v);
  }
  const double limit = std::exp(-lambda);
  uint32_t n = 0;
  double p = uniform(rng);
  while (p > limit) {
    ++n;
    p *= uniform(rng);
  }
  return n;
}

struct Chip {
  uint64_t cells;
  uint32_t width, height;
  uint64_t seed;
  double cx, cy, a, b;
  bool inTissue(uint64_t k) const {
    const double x = static_cast<double>(k % width) + 0.5 - cx, y = static_cast<double>(k / width) + 0.5 - cy;
    return (x * x) / (a * a) + (y * y) / (b * b) <= 1;
  }
  double abundance(uint64_t k) const {
    const double z = std::max(-3.0, std::min(3.0, normalOf(seed ^ 0xAB0Dull, k)));
    return std::exp(z);
  }
  uint32_t packed(uint64_t k) const { return static_cast<uint32_t>((k % width) << 16 | k / width); }
};

// The qualities of one read 1 barcode, and its bases' errors.
void drawQualities(synthetic::Rng& rng, int bases, char* quality) {
  for (int p = 0; p < bases; ++p) {
    int q = static_cast<int>(std::lround(37 - 0.5 * p));
    if (uniform(rng) < 0.01 + 0.002 * p) q = 2 + static_cast<int>(rng.next() % 14);
    quality[p] = static_cast<char>(33 + q);
  }
}

// The qualities of the UMI, at the positions after the barcode's.
void drawUmiQualities(synthetic::Rng& rng, int from, int bases, char* quality) {
  for (int p = 0; p < bases; ++p) {
    int q = static_cast<int>(std::lround(37 - 0.5 * (from + p)));
    if (uniform(rng) < 0.01 + 0.002 * (from + p)) q = 2 + static_cast<int>(rng.next() % 14);
    quality[p] = static_cast<char>(33 + q);
  }
}

double errorOf(char quality) { return std::min(0.75, std::pow(10.0, -(quality - 33) / 10.0)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 8) {
    std::fprintf(stderr, "usage: tessel_bench_correction_tissue CELLS BASES PAIRS DEPTH SEED "
                         "[READS_PER_MOLECULE [UMI_BASES]]\n");
    return 2;
  }
  const double readsPerMolecule = argc > 6 ? std::atof(argv[6]) : 0;
  const int umiBases = argc > 7 ? std::atoi(argv[7]) : 10;
  const bool withMolecules = readsPerMolecule > 1;
  if (umiBases < 1 || umiBases > 16) return 2;
  const uint64_t cells = std::strtoull(argv[1], nullptr, 10);
  const int bases = std::atoi(argv[2]);
  const uint64_t pairs = std::strtoull(argv[3], nullptr, 10);
  const double depth = std::atof(argv[4]);
  const uint64_t seed = std::strtoull(argv[5], nullptr, 10);
  if (bases < 1 || bases > 16 || cells == 0) return 2;
  const uint32_t mask = bases == 16 ? 0xFFFFFFFFu : (1u << (2 * bases)) - 1;

  Chip chip;
  chip.cells = cells;
  chip.width = static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<double>(cells))));
  chip.height = static_cast<uint32_t>((cells + chip.width - 1) / chip.width);
  chip.seed = seed;
  chip.cx = chip.width / 2.0;
  chip.cy = chip.height / 2.0;
  // pi a b = W H / 3
  chip.a = 0.42 * chip.width;
  chip.b = chip.width * static_cast<double>(chip.height) / 3 / (3.141592653589793 * chip.a);

  synthetic::MatrixParams params;
  params.seed = seed;
  params.emptyShare = 0;
  params.duplicateShare = 0;
  auto codeOf = [&](uint64_t k) {
    uint32_t c = synthetic::matrixCell(params, k) & mask;
    return c == 0 ? 1u : c;  // code 0 marks an empty cell
  };
  const bench::Instant buildStart = bench::now();
  PositionIndex index;
  const uint64_t slots = uint64_t{chip.width} * chip.height;
  {
    PositionIndex::CellBuffer buffer(slots);
    uint32_t* data = buffer.data();
    for (uint64_t k = 0; k < cells; ++k) data[k] = codeOf(k);
    index = PositionIndex::fromCells(std::move(buffer), chip.width);
  }
  const double occupancy = static_cast<double>(index.size()) / std::pow(4.0, bases);

  // The share of reads without an error, for the run's exact reads.
  synthetic::Rng rng(seed ^ 0x7155E5ull);
  double clean = 0;
  for (int i = 0; i < 100000; ++i) {
    char q[16];
    drawQualities(rng, bases, q);
    double p = 1;
    for (int b = 0; b < bases; ++b) p *= 1 - errorOf(q[b]);
    clean += p;
  }
  clean /= 100000;

  // Abundances and the whole run's exact reads per cell.
  double tissueWeight = 0;
  uint64_t tissueCells = 0;
  for (uint64_t k = 0; k < cells; ++k) {
    if (!chip.inTissue(k)) continue;
    ++tissueCells;
    tissueWeight += chip.abundance(k);
  }
  const double runReads = depth * static_cast<double>(tissueCells);
  CellCounts counts(slots, chip.width);
  uint32_t* c = counts.data();
  for (uint64_t k = 0; k < cells; ++k) {
    double lambda = 0.05 * runReads / static_cast<double>(cells);
    if (chip.inTissue(k)) lambda += 0.95 * runReads * chip.abundance(k) / tissueWeight;
    c[k] = poisson(rng, lambda * clean);
  }
  const double buildSeconds = bench::now().wall - buildStart.wall;

  // The molecules: the negative binomial's mean mu (shape 2) whose
  // molecules read at least once have readsPerMolecule reads on average.
  constexpr int kShape = 2;
  double mu = 0;
  if (withMolecules) {
    double lo = 1e-6, hi = 1e4;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      const double p0 = std::pow(kShape / (kShape + mid), kShape);
      if (mid / (1 - p0) < readsPerMolecule) lo = mid; else hi = mid;
    }
    mu = 0.5 * (lo + hi);
  }
  const char* acgt = "ACGT";
  std::vector<uint64_t> keys;
  auto umiError = [&](char* umi) {
    char q[16];
    drawUmiQualities(rng, bases, umiBases, q);
    bool erred = false;
    for (int p = 0; p < umiBases; ++p) {
      if (uniform(rng) >= errorOf(q[p])) continue;
      erred = true;
      const int was = static_cast<int>(std::string_view("ACGT").find(umi[p]));
      umi[p] = acgt[(was + 1 + static_cast<int>(rng.next() % 3)) % 4];
    }
    return erred;
  };
  uint64_t otherReads = 0, falseMolecules = 0, seenMolecules = 0, moleculeReads = 0;
  auto drawMolecule = [&](Read& r, uint64_t k) {
    char umi[16];
    for (int p = 0; p < umiBases; ++p) umi[p] = acgt[rng.next() % 4];
    uint32_t trueUmi = 0;
    MoleculeSet::umiCode(std::string_view(umi, static_cast<size_t>(umiBases)), &trueUmi);
    std::copy(umi, umi + umiBases, r.umi);
    const bool ownUmiErred = umiError(r.umi);
    ++moleculeReads;
    const uint32_t trueCode = codeOf(k);
    uint32_t value = 0;
    if (r.errors == 0 && !ownUmiErred && index.lookup(r.code, &value) && value != PositionIndex::kAmbiguous) {
      keys.push_back(MoleculeSet::key(counts.cellOf(value), trueUmi));
    }
    // The molecule's other reads: size-biased, so the shape grows by one.
    const uint32_t others = poisson(rng, gammaDraw(rng, kShape + 1, mu / kShape));
    otherReads += others;
    bool seen = false;
    for (uint32_t o = 0; o < others; ++o) {
      char q[16];
      drawQualities(rng, bases, q);
      uint32_t code = trueCode;
      for (int p = 0; p < bases; ++p) {
        if (uniform(rng) < errorOf(q[p])) code ^= static_cast<uint32_t>(1 + rng.next() % 3) << (2 * p);
      }
      char copy[16];
      std::copy(umi, umi + umiBases, copy);
      if (umiError(copy)) continue;  // a molecule of another UMI: background
      if (!index.lookup(code, &value) || value == PositionIndex::kAmbiguous) continue;
      keys.push_back(MoleculeSet::key(counts.cellOf(value), trueUmi));
      counts.add(value);  // an exact read of the run
      if (code == trueCode) {
        seen = true;
      } else {
        ++falseMolecules;
      }
    }
    seenMolecules += seen;
  };

  // The reads measured.
  std::vector<Read> reads(pairs);
  const double maxAbundance = std::exp(3.0);
  const uint64_t x0 = static_cast<uint64_t>(std::max(0.0, chip.cx - chip.a));
  const uint64_t x1 = std::min<uint64_t>(chip.width, static_cast<uint64_t>(chip.cx + chip.a) + 1);
  const uint64_t y0 = static_cast<uint64_t>(std::max(0.0, chip.cy - chip.b));
  const uint64_t y1 = std::min<uint64_t>(chip.height, static_cast<uint64_t>(chip.cy + chip.b) + 1);
  uint64_t singleError = 0;
  for (Read& r : reads) {
    uint64_t k;
    if (uniform(rng) < 0.05) {
      k = rng.next() % cells;
    } else {
      for (;;) {
        k = (y0 + rng.next() % (y1 - y0)) * chip.width + x0 + rng.next() % (x1 - x0);
        if (k < cells && chip.inTissue(k) && uniform(rng) * maxAbundance < chip.abundance(k)) break;
      }
    }
    r.truth = chip.packed(k);
    r.code = codeOf(k);
    drawQualities(rng, bases, r.quality);
    r.errors = 0;
    for (int p = 0; p < bases; ++p) {
      if (uniform(rng) >= errorOf(r.quality[p])) continue;
      ++r.errors;
      r.code ^= static_cast<uint32_t>(1 + rng.next() % 3) << (2 * p);
    }
    singleError += r.errors == 1;
    if (r.errors == 0) {
      uint32_t value = 0;
      if (index.lookup(r.code, &value) && value != PositionIndex::kAmbiguous) counts.add(value);
    }
    if (withMolecules) drawMolecule(r, k);
  }

  // The background: the molecules of every cell a read without an exact hit
  // weighs (its cells one base away), from the cell's exact reads.
  MoleculeSet molecules;
  MoleculeEvidence evidence;
  double runMolecules = 0, runExact = 0;
  if (withMolecules) {
    std::vector<uint32_t> weighed;
    for (const Read& r : reads) {
      uint32_t value = 0;
      if (index.lookup(r.code, &value)) continue;
      for (int p = 0; p < bases; ++p) {
        for (uint32_t b = 1; b < 4; ++b) {
          if (index.lookup(r.code ^ (b << (2 * p)), &value) && value != PositionIndex::kAmbiguous) {
            weighed.push_back(value);
          }
        }
      }
    }
    std::sort(weighed.begin(), weighed.end());
    weighed.erase(std::unique(weighed.begin(), weighed.end()), weighed.end());
    for (const uint32_t value : weighed) {
      const double m = counts.at(value) / readsPerMolecule;
      uint64_t n = static_cast<uint64_t>(m);
      if (uniform(rng) < m - static_cast<double>(n)) ++n;
      for (uint64_t i = 0; i < n; ++i) {
        keys.push_back(MoleculeSet::key(counts.cellOf(value), static_cast<uint32_t>(rng.next() % (uint64_t{1} << (2 * umiBases)))));
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    molecules = MoleculeSet(keys);
    for (uint64_t k = 0; k < cells; ++k) runExact += c[k];
    runMolecules = runExact / readsPerMolecule;
    evidence = MoleculeEvidence::of(static_cast<uint64_t>(runMolecules), static_cast<uint64_t>(runExact));
  }

  std::printf("cells=%llu\nbases=%d\npairs=%llu\ndepth=%.1f\noccupancy=%.6f\ntissue_share=%.4f\n",
              static_cast<unsigned long long>(cells), bases, static_cast<unsigned long long>(pairs), depth, occupancy,
              static_cast<double>(tissueCells) / static_cast<double>(cells));
  std::printf("clean_share=%.4f\nsingle_error_share=%.4f\n", clean,
              static_cast<double>(singleError) / static_cast<double>(pairs));
  std::printf("index_bytes_per_cell=%.2f\ncounts_bytes_per_cell=%.2f\nsetup_seconds=%.1f\n",
              static_cast<double>(index.memoryBytes()) / static_cast<double>(cells),
              static_cast<double>(slots * 4) / static_cast<double>(cells), buildSeconds);

  if (withMolecules) {
    const Bloom bloom = [&] {
      Bloom b(10 * std::max<uint64_t>(molecules.size(), 1), 7);
      for (uint64_t i = 0; i < molecules.size(); ++i) b.add(molecules.keys()[i]);
      return b;
    }();
    uint64_t falseHits = 0, probes = 0;
    for (uint64_t i = 0; i < 1000000; ++i) {
      const uint64_t key = MoleculeSet::key(rng.next() % cells, static_cast<uint32_t>(rng.next()));
      if (molecules.contains(key)) continue;
      ++probes;
      falseHits += bloom.contains(key);
    }
    std::printf("reads_per_molecule=%.2f\numi_bases=%d\nmolecule_other_reads=%.3f\n", readsPerMolecule, umiBases,
                static_cast<double>(otherReads) / static_cast<double>(moleculeReads));
    std::printf("molecule_seen_share=%.4f\nmodel_seen=%.4f\nmodel_molecules_per_read=%.4f\n",
                static_cast<double>(seenMolecules) / static_cast<double>(moleculeReads), evidence.seen,
                evidence.moleculesPerRead);
    std::printf("false_molecules_per_read=%.5f\nrun_molecules=%.0f\nset_bytes_per_molecule=%.2f\n",
                static_cast<double>(falseMolecules) / static_cast<double>(moleculeReads), runMolecules,
                static_cast<double>(molecules.memoryBytes()) / std::max<double>(1, static_cast<double>(molecules.size())));
    std::printf("run_set_gb=%.2f\nbloom_bits_per_molecule=10\nbloom_fpr=%.5f\nchance_per_candidate=%.2e\n",
                runMolecules * 9 / 1e9, probes == 0 ? 0.0 : static_cast<double>(falseHits) / probes,
                runExact / static_cast<double>(cells) * evidence.moleculesPerRead * std::pow(4.0, -umiBases));
  }

  PosteriorModel model;
  std::vector<std::pair<Correction, bool>> rules = {{Correction::First, false}, {Correction::Unique, false},
                                                     {Correction::Exact, false}, {Correction::Substitution, false},
                                                     {Correction::Posterior, false}};
  if (withMolecules) rules.push_back({Correction::Posterior, true});
  for (const auto& [rule, byMolecules] : rules) {
    std::vector<SearchResult> results(pairs);
    const int32_t flips = 2 * bases;
    const bench::Instant begin = bench::now();
    for (uint64_t i = 0; i < pairs; ++i) {
      PosteriorInputs in;
      in.counts = &counts;
      in.model = &model;
      in.quality = std::string_view(reads[i].quality, static_cast<size_t>(bases));
      if (byMolecules) {
        in.molecules = &molecules;
        in.evidence = &evidence;
        in.umi = std::string_view(reads[i].umi, static_cast<size_t>(umiBases));
      }
      results[i] = searchBarcode(index, reads[i].code, flips, rule, &in);
    }
    const bench::Instant end = bench::now();
    uint64_t e1Right = 0, e1Ambiguous = 0, corrected = 0, correctedRight = 0, right = 0, wrong = 0, byMolecule = 0;
    uint64_t correctable = 0, correctableRight = 0;
    for (uint64_t i = 0; i < pairs; ++i) {
      const SearchResult& s = results[i];
      const bool hit = s.outcome != SearchOutcome::Miss;
      const bool isRight = hit && s.packedPosition == reads[i].truth;
      right += isRight;
      wrong += hit && !isRight;
      if (reads[i].errors == 1) {
        // Correctable: no exact hit (an error onto another cell's code is
        // beyond every rule).
        if (s.outcome != SearchOutcome::CleanHit) {
          ++correctable;
          correctableRight += isRight;
        }
        e1Right += isRight;
        e1Ambiguous += s.ambiguous;
      }
      byMolecule += s.byMolecule;
      if (s.outcome == SearchOutcome::SingleErrorHit) {
        ++corrected;
        correctedRight += isRight;
      }
    }
    const std::string ruleName = std::string(correctionName(rule)) + (byMolecules ? "_molecules" : "");
    const char* name = ruleName.c_str();
    auto share = [](uint64_t n, uint64_t of) { return of == 0 ? 0.0 : static_cast<double>(n) / of; };
    std::printf("%s_recall=%.4f\n%s_precision=%.4f\n%s_ambiguous_e1=%.4f\n", name, share(e1Right, singleError), name,
                share(correctedRight, corrected), name, share(e1Ambiguous, singleError));
    std::printf("%s_right_all=%.4f\n%s_wrong_all=%.4f\n%s_corrected=%.4f\n", name, share(right, pairs), name,
                share(wrong, pairs), name, share(corrected, pairs));
    std::printf("%s_ns_pair=%.1f\n", name, 1e9 * (end.wall - begin.wall) / static_cast<double>(pairs));
    std::printf("%s_recall_correctable=%.4f\n", name, share(correctableRight, correctable));
    if (byMolecules) {
      std::printf("%s_by_molecule=%.4f\n", name, share(byMolecule, pairs));
      uint64_t held = 0, heldRight = 0, heldAmb = 0;
      for (uint64_t i = 0; i < pairs; ++i) {
        if (reads[i].errors != 1) continue;
        uint32_t umi = 0;
        if (!MoleculeSet::umiCode(std::string_view(reads[i].umi, umiBases), &umi)) continue;
        if (!molecules.contains(MoleculeSet::key(counts.cellOf(reads[i].truth), umi))) continue;
        ++held;
        heldRight += results[i].outcome != SearchOutcome::Miss && results[i].packedPosition == reads[i].truth;
        heldAmb += results[i].ambiguous;
      }
      std::printf("%s_e1_held=%.4f\n%s_e1_held_right=%.4f\n%s_e1_held_ambiguous=%.4f\n", name,
                  share(held, singleError), name, share(heldRight, held), name, share(heldAmb, held));
    }
  }
  return 0;
}
