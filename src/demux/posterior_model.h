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
