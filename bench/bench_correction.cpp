// tessel_bench_correction: what each correction rule makes of reads with
// errors, on a chip of random codes.
//
//   tessel_bench_correction CELLS PAIRS SEED RATE1 RATE2
//
// The chip holds CELLS random 16-base codes (the benchmarks' matrix
// generator, no empty or deliberately repeated cells; codes that repeat by
// chance are ambiguous, as on a real chip). Each of PAIRS reads comes from a
// random cell, with one substitution (at a random position, to a random other
// base) at rate RATE1, two at rate RATE2, none otherwise. For every rule the
// program prints, as key=value lines prefixed by the rule's name, the share of
// reads assigned to the cell they came from (right_*), to another cell
// (wrong_*) and to none (none_*), over all reads (*_all) and over the reads
// with one error (*_e1); the ambiguous share; the share of the single-error
// hits that are right; the search's cost per pair in nanoseconds (ns_pair);
// and beside them the shares the arithmetic of independent random codes
// predicts for one-error reads (predicted_right_e1, predicted_wrong_e1), from
// the share of the code space the chip fills (occupancy, printed too). The
// cost of the first rule is also priced without its count of the ambiguous
// pairs (first_found_only_ns_pair).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_clock.h"
#include "seeded_random.h"
#include "demux/barcode_search.h"
#include "demux/correction.h"
#include "demux/position_index.h"
#include "matrix_generator.h"

namespace {

struct Read {
  uint32_t code;
  uint32_t truth;   // the packed position of the cell it came from
  uint8_t errors;
};

// The shares one rule predicts for one-error reads, with p the share of the
// code space taken, and each code present independently with chance p.
// A substitution is a single-bit change two times in three (A-C, A-T, C-G,
// G-T differ in one bit of the code; A-G and C-T in both).
void predict(Correction rule, double p, double* right, double* wrong) {
  const double q = 1 - p;
  const double flipNeighbours = 31;  // the other single-bit variants
  switch (rule) {
    case Correction::First: {
      // The read's code is another cell's (p); else a single-bit error puts
      // the true cell among 32 variants tried in bit order, at a uniform bit
      // b, winning when none of the b before it is taken; a both-bits error
      // goes to any variant taken.
      const double firstWins = (1 - std::pow(q, 32)) / (32 * p);
      *right = q * (2.0 / 3) * firstWins;
      *wrong = p + q * ((2.0 / 3) * (1 - firstWins) + (1.0 / 3) * (1 - std::pow(q, 32)));
      break;
    }
    case Correction::Unique:
      *right = q * (2.0 / 3) * std::pow(q, flipNeighbours);
      *wrong = p + q * (1.0 / 3) * 32 * p * std::pow(q, 31);
      break;
    case Correction::Exact:
      *right = 0;
      *wrong = p;
      break;
    case Correction::Substitution:
      *right = q * std::pow(q, 47);
      *wrong = p;
      break;
  }
}

// The search as it was before every run counted the ambiguous pairs: the
// first variant found ends it. Kept here only to price that count.
SearchOutcome firstFoundOnly(const PositionIndex& index, uint32_t code) {
  const PositionIndex::Probe exact = index.probe(code);
  uint32_t value = 0;
  if (index.find(exact, &value)) return value == PositionIndex::kAmbiguous ? SearchOutcome::Miss : SearchOutcome::CleanHit;
  PositionIndex::Probe variants[32];
  for (int bit = 0; bit < 32; ++bit) {
    variants[bit] = index.flipped(exact, bit);
    index.prefetch(variants[bit]);
  }
  for (int bit = 0; bit < 32; ++bit) {
    if (index.find(variants[bit], &value)) {
      return value == PositionIndex::kAmbiguous ? SearchOutcome::Miss : SearchOutcome::SingleErrorHit;
    }
  }
  return SearchOutcome::Miss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tessel_bench_correction CELLS PAIRS SEED RATE1 RATE2\n");
    return 2;
  }
  const uint64_t cells = std::strtoull(argv[1], nullptr, 10);
  const uint64_t pairs = std::strtoull(argv[2], nullptr, 10);
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const double rate1 = std::atof(argv[4]), rate2 = std::atof(argv[5]);

  synthetic::MatrixParams params;
  params.seed = seed;
  params.emptyShare = 0;
  params.duplicateShare = 0;
  const uint32_t xExtent = 65536;  // cell k sits at (k mod 65536, k div 65536)
  PositionIndex index;
  {
    PositionIndex::CellBuffer buffer(cells);
    uint32_t* data = buffer.data();
    for (uint64_t k = 0; k < cells; ++k) data[k] = synthetic::matrixCell(params, k);
    index = PositionIndex::fromCells(std::move(buffer), xExtent);
  }
  const double occupancy = static_cast<double>(index.size()) / 4294967296.0;

  // The reads: a cell, then its errors at distinct positions.
  std::vector<Read> reads(pairs);
  synthetic::Rng rng(seed ^ 0xC0DEull);
  for (Read& r : reads) {
    const uint64_t k = rng.next() % cells;
    r.code = synthetic::matrixCell(params, k);
    r.truth = static_cast<uint32_t>((k % xExtent) << 16 | k / xExtent);
    const double u = static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
    r.errors = u < rate2 ? 2 : u < rate2 + rate1 ? 1 : 0;
    int first = -1;
    for (int e = 0; e < r.errors; ++e) {
      int position;
      do position = static_cast<int>(rng.next() % 16); while (position == first);
      first = position;
      const uint32_t change = 1 + static_cast<uint32_t>(rng.next() % 3);
      r.code ^= change << (2 * position);
    }
  }

  {
    uint64_t hits = 0;
    const bench::Instant begin = bench::now();
    for (const Read& r : reads) hits += firstFoundOnly(index, r.code) != SearchOutcome::Miss;
    const bench::Instant end = bench::now();
    std::printf("first_found_only_ns_pair=%.1f\nfirst_found_only_hits=%llu\n",
                1e9 * (end.wall - begin.wall) / static_cast<double>(pairs), static_cast<unsigned long long>(hits));
  }
  std::printf("cells=%llu\npairs=%llu\noccupancy=%.6f\n", static_cast<unsigned long long>(cells),
              static_cast<unsigned long long>(pairs), occupancy);
  for (Correction rule : {Correction::First, Correction::Unique, Correction::Exact, Correction::Substitution}) {
    std::vector<SearchResult> results(pairs);
    const bench::Instant begin = bench::now();
    for (uint64_t i = 0; i < pairs; ++i) results[i] = searchBarcode(index, reads[i].code, 32, rule);
    const bench::Instant end = bench::now();
    uint64_t right[2] = {}, wrong[2] = {}, none[2] = {}, e1 = 0, ambiguous = 0, corrected = 0,
             correctedRight = 0;
    for (uint64_t i = 0; i < pairs; ++i) {
      const SearchResult& s = results[i];
      const int one = reads[i].errors == 1;
      e1 += one;
      ambiguous += s.ambiguous;
      for (int scope = 0; scope < 2; ++scope) {
        if (scope == 1 && !one) continue;
        if (s.outcome == SearchOutcome::Miss) {
          ++none[scope];
        } else if (s.packedPosition == reads[i].truth) {
          ++right[scope];
        } else {
          ++wrong[scope];
        }
      }
      if (s.outcome == SearchOutcome::SingleErrorHit) {
        ++corrected;
        correctedRight += s.packedPosition == reads[i].truth;
      }
    }
    const char* name = correctionName(rule);
    auto share = [](uint64_t n, uint64_t of) { return of == 0 ? 0.0 : static_cast<double>(n) / of; };
    std::printf("%s_right_all=%.4f\n%s_wrong_all=%.4f\n%s_none_all=%.4f\n", name, share(right[0], pairs),
                name, share(wrong[0], pairs), name, share(none[0], pairs));
    std::printf("%s_right_e1=%.4f\n%s_wrong_e1=%.4f\n%s_none_e1=%.4f\n", name, share(right[1], e1), name,
                share(wrong[1], e1), name, share(none[1], e1));
    std::printf("%s_ambiguous=%.4f\n%s_corrected_right=%.4f\n", name, share(ambiguous, pairs), name,
                share(correctedRight, corrected));
    std::printf("%s_ns_pair=%.1f\n", name, 1e9 * (end.wall - begin.wall) / static_cast<double>(pairs));
    double predictedRight = 0, predictedWrong = 0;
    predict(rule, occupancy, &predictedRight, &predictedWrong);
    std::printf("%s_predicted_right_e1=%.4f\n%s_predicted_wrong_e1=%.4f\n", name, predictedRight, name,
                predictedWrong);
  }
  return 0;
}
