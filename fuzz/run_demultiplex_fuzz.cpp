// Fuzz target of a whole demultiplexing run. The input gives the six numbers,
// a small barcode-position matrix and the texts of read 1 and read 2; the
// run's console, output file and error are compared with a plain model of the
// run over the reference reading of the two texts (run_model.h). Every processed pair must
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
#include "run_inputs.h"
#include "run_model.h"

using fuzz_support::check;
using fuzz_support::Params;
using fuzz_support::Paths;
using fuzz_support::ModelOutcome;
using fuzz_support::modelRun;

namespace {

struct Outcome {
  std::string errorKind;  // empty for success
  std::string error;
  std::string console;
};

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

void compare(const Outcome& got, const ModelOutcome& want, const Params& p, const Paths& paths,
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
  compare(run(p, paths), modelRun(p, paths, cells, Correction::First), p, paths, inputs);
  return 0;
}
