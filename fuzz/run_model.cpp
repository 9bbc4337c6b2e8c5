#include "run_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "reference_reader.h"

namespace fuzz_support {

ModelOutcome modelRun(const Params& p, const Paths& paths, const std::vector<uint32_t>& cells,
                      Correction rule) {
  ModelOutcome o;
  auto failWith = [&](const char* kind, const std::string& message, bool prefix) {
    o.errorKind = kind;
    o.error = message;
    o.errorIsPrefix = prefix;
    o.output.clear();
    return o;
  };
  if (p.coordDivisor <= 0) {
    return failWith("invalid_argument", "coordDivisor must be a positive integer", false);
  }
  const std::string matrixError = "cannot read barcode-position matrix '" + paths.matrix + "': ";
  if (p.matrixForm == 6) return failWith("runtime_error", matrixError + "no dataset 'bpMatrix_1'", false);
  if (p.matrixForm == 7) {
    return failWith("runtime_error", matrixError + "dataset 'bpMatrix_1' has rank 2, expected 3", false);
  }
  o.console = "x:" + std::to_string(p.d0) + " y:" + std::to_string(p.d1) + " z:" +
              std::to_string(p.d2) + "\nbuilding map...\ndone!\nbeginning deconvolution...\n";

  std::map<uint32_t, std::vector<uint32_t>> cellsOf;
  for (uint32_t k = 0; k < cells.size(); ++k) {
    if (cells[k] != 0) cellsOf[cells[k]].push_back(k);
  }
  // The cells holding a code.
  auto cellsAt = [&](uint32_t code) -> const std::vector<uint32_t>* {
    const auto it = cellsOf.find(code);
    return it == cellsOf.end() ? nullptr : &it->second;
  };

  ReferenceReader reader1(p.read1);
  ReferenceReader reader2(p.read2);
  const std::string name1 = "read 1 file '" + paths.read1 + "', record ";
  const std::string name2 = "read 2 file '" + paths.read2 + "', record ";

  // The posterior rule first counts, over read 1 alone (its first maxReads
  // records), the exact hits of every cell: a barcode cut as the pairs' are,
  // whose code is one cell's. A damaged read 1 fails the run there.
  std::map<uint32_t, double> exactReads;
  if (rule == Correction::Posterior) {
    ReferenceReader counting(p.read1);
    for (int32_t r = 0; r < p.maxReads; ++r) {
      const ReferenceRecord a = counting.next();
      if (a.result == -1) break;
      if (a.result < 0) {
        // Before the pair loop, so before its console line.
        o.console.resize(o.console.size() - std::string("beginning deconvolution...\n").size());
        return failWith("runtime_error", name1 + std::to_string(r + 1) + ": malformed FASTQ", true);
      }
      if (static_cast<uint64_t>(static_cast<uint32_t>(p.bcStart)) > a.seq.size()) continue;
      const std::string barcode = a.seq.substr(static_cast<uint64_t>(static_cast<int64_t>(p.bcStart)),
                                               static_cast<uint64_t>(static_cast<int64_t>(p.bcLength)));
      const std::vector<uint32_t>* at = cellsAt(barcodeValue(barcode));
      if (at != nullptr && at->size() == 1) exactReads[(*at)[0]] += 1;
    }
  }
  // The chance of a base error at a quality byte, as a weight beside no error.
  auto qualityWeight = [](unsigned char byte) {
    double e = std::pow(10.0, -(byte < 33 ? 0 : byte - 33) / 10.0);
    if (e > 0.75) e = 0.75;
    return e / 3 / (1 - e);
  };
  int32_t total = 0, clean = 0, single = 0, misses = 0;
  while (total < p.maxReads) {
    const std::string n = std::to_string(total + 1);
    const ReferenceRecord a = reader1.next();
    if (a.result == -1) {
      // Read 1 has ended: read 2 is looked at once more, and what it holds
      // there must be a clean end or a well-formed further record.
      if (reader2.next().result < -1) return failWith("runtime_error", name2 + n + ": malformed FASTQ", true);
      break;
    }
    if (a.result < 0) return failWith("runtime_error", name1 + n + ": malformed FASTQ", true);
    const ReferenceRecord b = reader2.next();
    if (b.result == -1) {
      return failWith("runtime_error", name2 + n + ": read 2 has fewer records than read 1", false);
    }
    if (b.result < 0) return failWith("runtime_error", name2 + n + ": malformed FASTQ", true);
    std::string barcode, tag;
    try {
      barcode = a.seq.substr(static_cast<uint64_t>(static_cast<int64_t>(p.bcStart)),
                             static_cast<uint64_t>(static_cast<int64_t>(p.bcLength)));
      tag = a.seq.substr(static_cast<uint64_t>(static_cast<int64_t>(p.tagStart)),
                         static_cast<uint64_t>(static_cast<int64_t>(p.tagLength)));
    } catch (const std::out_of_range& e) {
      return failWith("out_of_range", e.what(), false);
    }
    const uint32_t code = barcodeValue(barcode);
    const int32_t flips = static_cast<int32_t>(2 * barcode.size());
    // The code itself; a code in two or more cells is a miss.
    bool hit = false, exact = false;
    uint32_t cell = 0;
    if (const std::vector<uint32_t>* at = cellsAt(code)) {
      exact = true;
      hit = at->size() == 1;
      if (hit) cell = (*at)[0];
    } else if (rule != Correction::Exact) {
      // The variants one error away, in the order they are tried.
      std::vector<uint32_t> variants;
      if (rule == Correction::Substitution || rule == Correction::Posterior) {
        const int32_t positions = flips / 2 < 16 ? (flips + 1) / 2 : 16;
        for (int32_t q = 0; q < positions; ++q) {
          for (uint32_t change = 1; change <= 3; ++change) variants.push_back(code ^ (change << (2 * q)));
        }
      } else {
        for (int32_t i = 0; i < flips && i < 32; ++i) variants.push_back(code ^ (1u << i));
      }
      size_t near = 0;
      const std::vector<uint32_t>* first = nullptr;
      const std::vector<uint32_t>* only = nullptr;
      for (uint32_t v : variants) {
        const std::vector<uint32_t>* at = cellsAt(v);
        if (at == nullptr) continue;
        if (first == nullptr) first = at;
        only = at;
        near += at->size();
      }
      if (rule == Correction::Posterior) {
        // Each cell one base away weighs its exact reads plus one times the
        // quality's weight at the base it differs in; a code of several
        // cells, as much as the most-read other candidate. The best cell
        // takes the pair at a posterior of at least 0.975.
        const std::string quality =
            a.qual.empty() || static_cast<uint64_t>(static_cast<uint32_t>(p.bcStart)) > a.qual.size()
                ? std::string()
                : a.qual.substr(static_cast<uint64_t>(static_cast<int64_t>(p.bcStart)),
                                static_cast<uint64_t>(static_cast<int64_t>(p.bcLength)));
        auto likelihood = [&](size_t variant) {
          const size_t position = variant / 3;
          return position < quality.size() ? qualityWeight(static_cast<unsigned char>(quality[position])) : 1.0;
        };
        double maxPrior = 0, total = 0, best = -1;
        uint32_t bestCell = 0;
        for (size_t i = 0; i < variants.size(); ++i) {
          const std::vector<uint32_t>* at = cellsAt(variants[i]);
          if (at == nullptr || at->size() != 1) continue;
          const auto counted = exactReads.find((*at)[0]);
          const double prior = (counted == exactReads.end() ? 0.0 : counted->second) + 1.0;
          maxPrior = std::max(maxPrior, prior);
          const double weight = prior * likelihood(i);
          total += weight;
          if (weight > best) {
            best = weight;
            bestCell = (*at)[0];
          }
        }
        for (size_t i = 0; i < variants.size(); ++i) {
          const std::vector<uint32_t>* at = cellsAt(variants[i]);
          if (at != nullptr && at->size() > 1) total += maxPrior * likelihood(i);
        }
        if (best >= 0 && total > 0 && best / total >= 0.975) {
          hit = true;
          cell = bestCell;
        } else if (near >= 2) {
          ++o.ambiguous;
        }
      } else {
        if (near >= 2) ++o.ambiguous;
        const std::vector<uint32_t>* chosen = rule == Correction::First ? first : near == 1 ? only : nullptr;
        if (chosen != nullptr && chosen->size() == 1) {
          hit = true;
          cell = (*chosen)[0];
        }
      }
    }
    if (!hit) {
      ++misses;
    } else {
      ++(exact ? clean : single);
      if (!b.hasQualityLine) {
        return failWith("runtime_error",
                        name2 + n + ": the record has no quality line; read 2 must be FASTQ", false);
      }
      const uint32_t divisor = static_cast<uint32_t>(p.coordDivisor);
      o.output += "@" + barcode + "_" + tag + "#" + b.name + ":x" +
                  std::to_string(cell % p.d0 / divisor) + ":y" + std::to_string(cell / p.d0 / divisor) +
                  "\n" + b.seq + "\n+\n" + b.qual + "\n";
    }
    ++total;
  }
  o.console += "Total number of reads: " + std::to_string(total) + "\nClean hits: " +
               std::to_string(clean) + "\nSingle Error hits: " + std::to_string(single) +
               "\nMisses: " + std::to_string(misses) + "\nTotal hits: " + std::to_string(clean + single) +
               "\ndone!\n closing files.\nDemultiplexing completed.\n";
  return o;
}

}  // namespace fuzz_support
