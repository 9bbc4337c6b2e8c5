// Fuzz target of a whole demultiplexing run. The input gives the six numbers,
// a small barcode-position matrix and the texts of read 1 and read 2; the
// run's console, output file and error are compared with a plain model of the
// run over the reference reading of the two texts. Every processed pair must
// have one outcome, every written record must come from its pair and its
// cell, and a failed run must leave no output behind (nor damage an earlier
// one).
//
// The input layout is described in run_inputs.h.
#include <H5Cpp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demux/run_demultiplex.h"
#include "fuzz_support.h"
#include "reference_reader.h"
#include "run_inputs.h"

using fuzz_support::check;
using fuzz_support::Params;
using fuzz_support::Paths;
using fuzz_support::barcodeValue;

namespace {

struct Outcome {
  std::string errorKind;  // empty for success
  std::string error;
  bool errorIsPrefix = false;
  std::string console;
  std::string output;
};

// What the run must do, step by step as the run is described.
Outcome model(const Params& p, const Paths& paths, const std::vector<uint32_t>& cells) {
  Outcome o;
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
  // The one cell of a code, or nothing for an absent or ambiguous code;
  // `present` says whether the search stops at it.
  auto find = [&](uint32_t code, bool* present, uint32_t* cell) {
    const auto it = cellsOf.find(code);
    *present = it != cellsOf.end();
    if (!*present || it->second.size() != 1) return false;
    *cell = it->second[0];
    return true;
  };

  ReferenceReader reader1(p.read1);
  ReferenceReader reader2(p.read2);
  const std::string name1 = "read 1 file '" + paths.read1 + "', record ";
  const std::string name2 = "read 2 file '" + paths.read2 + "', record ";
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
    bool present = false, hit = false, exact = false;
    uint32_t cell = 0;
    hit = find(code, &present, &cell);
    exact = present;
    for (int32_t i = 0; !present && i < flips; ++i) hit = find(code ^ (1u << (i % 32)), &present, &cell);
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

Outcome run(const Params& p, const Paths& paths) {
  Outcome o;
  std::ostringstream console;
  const testing_support::CaughtError caught = testing_support::catchError([&] {
    RunDemultiplex(console, paths.read1.c_str(), paths.read2.c_str(), paths.matrix.c_str(),
                   paths.out.c_str(), p.maxReads, p.bcStart, p.bcLength, p.tagStart, p.tagLength,
                   p.coordDivisor);
  });
  o.errorKind = caught.kind;
  o.error = caught.message;
  o.console = console.str();
  return o;
}

void compare(const Outcome& got, const Outcome& want, const Params& p, const Paths& paths,
             const std::vector<std::string>& inputs) {
  check(got.errorKind == want.errorKind,
        "error kind '" + got.errorKind + "' (" + got.error + "), expected '" + want.errorKind + "' (" + want.error + ")");
  if (want.errorIsPrefix) {
    check(got.error.compare(0, want.error.size(), want.error) == 0,
          "error '" + got.error + "', expected it to start with '" + want.error + "'");
  } else {
    check(got.error == want.error, "error '" + got.error + "', expected '" + want.error + "'");
  }
  // A failed run prints the lines up to the failure and never the report.
  check(got.console == want.console, "console:\n" + got.console + "expected:\n" + want.console);
  std::vector<std::string> expected = inputs;
  const bool outputExists = want.errorKind.empty() || p.earlierOutput;
  if (outputExists) expected.push_back("out.fq.gz");
  std::sort(expected.begin(), expected.end());
  check(fuzz_support::entries(fuzz_support::scratchDirectory()) == expected,
        "the directory holds other files than the inputs and the output");
  if (want.errorKind.empty()) {
    bool ok = false;
    const std::string output = fuzz_support::readGzip(paths.out, &ok);
    check(ok, "the output is not a complete gzip stream");
    check(output == want.output, "output:\n" + output + "expected:\n" + want.output);
  } else if (p.earlierOutput) {
    check(fuzz_support::readFile(paths.out) == "earlier output", "the earlier output was changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    H5::Exception::dontPrint();  // failures are checked through the run's errors
    return true;
  }();
  (void)quiet;
  const Params p = fuzz_support::parse(data, size);
  const std::vector<uint32_t> cells = fuzz_support::matrixCells(p);
  const Paths paths = fuzz_support::writeInputs(p, cells);
  const std::vector<std::string> inputs = fuzz_support::inputEntries();
  compare(run(p, paths), model(p, paths, cells), p, paths, inputs);
  return 0;
}
