// The posterior correction rule's model of a read whose barcode has no exact
// hit.
//
// The candidates are the cells whose code is one base away from the read's
// (the three other bases at each position: the substitution rule's
// variants, single-bit and both-bit changes alike). Candidate c, differing
// from the read at position p, has the weight
//
//   w(c) = (n(c) + pseudocount) * (e(p) / 3) / (1 - e(p))
//
// where n(c) is c's exact reads over the whole run (its prior: cells under
// the tissue hold many, the rest of the chip almost none) and e(p) the error
// probability the base quality at p gives (Phred, 10^(-Q/10), at most 3/4:
// a base no better than a random one). The factor is the read's likelihood
// under c divided by its likelihood with no error at all, so the positions
// where the read agrees with every candidate cancel out. A FASTA read 1 has
// one error rate for every base, which cancels too: its candidates are told
// apart by their reads alone. The posterior of c is w(c) over the sum of
// every candidate's weight; the pair goes to the best candidate when its
// posterior reaches the threshold (above 1/2, so at most one candidate can),
// else it is ambiguous and missed.
//
// A code held by two or more cells is a candidate whose cells cannot be told
// apart and whose exact reads cannot be counted (they are misses). Its prior
// is taken as the largest prior among the other candidates, so a pair is
// given to another cell only when that cell's own base quality, not its
// reads alone, makes it the better explanation.
//
// Molecule evidence. A run with a tag segment (the UMI) whose counts hold
// the molecules of the exact reads (demux/molecule_set.h) weighs each
// candidate also by whether it holds the read's molecule, (c, UMI):
//
//   w(c) = (n(c) + pseudocount) * (e(p) / 3) / (1 - e(p)) * m(c)
//   m(c) = s / f(c)              when c holds the molecule
//          (1 - s) / (1 - f(c))  when it does not
//
// m(c) is the likelihood ratio of what the set says about c: s is the
// probability that a read's molecule has another read whose barcode was
// read exactly (so that its own cell holds it), f(c) the probability that
// a cell that is not the read's holds that UMI by chance. f(c) = min(1/2,
// n(c) * D / 4^L): c's molecules (its exact reads times D, the run's
// molecules per exact read) each taking one of the 4^L values of an
// L-base UMI (L at most 16, the keys' width). s comes from D too: with the
// exact reads of a molecule Poisson with mean r, D = (1 - e^-r) / r (the
// molecules read at least once, per read), and a read's molecule has
// another exact read with probability s = 1 - e^-r, clamped to
// [0.01, 0.99]. A code held by two cells holds no molecule (its reads are
// misses): its factor is 1 - s. When no candidate holds the molecule (a
// molecule read once, or an error in its UMI), every candidate's factor is
// about 1 - s and the posterior is the rule's without molecules; when one
// does, its weight grows by s / f, thousands of times for a 10-base UMI.
// The threshold is the same; a pair is counted as given by molecule
// evidence when it is assigned and, without the factors m, it would not
// have been given that cell.
#pragma once

#include <cmath>
#include <cstdint>

// The thresholds a run takes: above kPosteriorThresholdAbove (so at most one
// candidate can reach it) and at most kPosteriorThresholdAtMost.
inline constexpr double kPosteriorThresholdAbove = 0.5;
inline constexpr double kPosteriorThresholdAtMost = 1.0;

struct PosteriorModel {
  double threshold = 0.975;  // the best candidate's posterior must reach it; in the range above
  double pseudocount = 1.0;  // added to every candidate's exact reads
  bool molecules = true;     // weigh by molecule evidence when the counts hold molecules
};

// The run-wide figures of the molecule evidence: s, and D per UMI length.
struct MoleculeEvidence {
  double seen = 0;              // s
  double moleculesPerRead = 0;  // D
  double chancePerMolecule[17];  // 4^-L for a UMI of L bases, L at most 16

  // From the set's molecules and the exact reads they came from.
  static MoleculeEvidence of(uint64_t molecules, uint64_t exactReads) {
    MoleculeEvidence e;
    double d = exactReads == 0 ? 1.0 : static_cast<double>(molecules) / static_cast<double>(exactReads);
    if (d > 1) d = 1;
    e.moleculesPerRead = d;
    // Solve (1 - e^-r) / r = D for r by bisection (the left side falls from
    // 1 at r = 0).
    double lo = 1e-9, hi = 1e4;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      if ((1 - std::exp(-mid)) / mid > d) lo = mid; else hi = mid;
    }
    double s = 1 - std::exp(-0.5 * (lo + hi));
    e.seen = s < 0.01 ? 0.01 : s > 0.99 ? 0.99 : s;
    for (int l = 0; l <= 16; ++l) e.chancePerMolecule[l] = std::pow(4.0, -l);
    return e;
  }
  // m(c) for a candidate with `reads` exact reads and a UMI of `length`.
  double factor(bool holds, double reads, size_t length) const {
    double f = reads * moleculesPerRead * chancePerMolecule[length < 16 ? length : 16];
    if (f > 0.5) f = 0.5;
    if (holds) return f <= 0 ? seen / 1e-12 : seen / f;
    return (1 - seen) / (1 - f);
  }
};

// (e / 3) / (1 - e) for the error probability e of a Phred+33 quality byte;
// bytes below '!' count as quality 0.
class QualityWeights {
 public:
  QualityWeights() {
    for (int byte = 0; byte < 256; ++byte) {
      const int q = byte < 33 ? 0 : byte - 33;
      double e = std::pow(10.0, -q / 10.0);
      if (e > 0.75) e = 0.75;
      weight_[byte] = e / 3 / (1 - e);
    }
  }
  double operator[](unsigned char byte) const { return weight_[byte]; }

 private:
  double weight_[256];
};

inline const QualityWeights& qualityWeights() {
  static const QualityWeights weights;
  return weights;
}
