// Fuzz target of the program's threaded pipeline. The input describes a run
// as for the library's run target (see run_inputs.h), with a correction rule;
// the run is made by the library's function (for the first rule, the
// library's own) or by the model of the run (run_model.h, for the others), and
// then by the program's threaded driver at 2 and at 5 threads, with tiny batches and read-ahead blocks so that a few records
// already cross several of them, and fewer batches in flight than workers. Every run must end the same way: the same
// exception type and message, the same console text, the same decompressed
// output, the same files left in the directory (no temporary, an earlier
// output untouched on failure), and every thread it started joined.
#include <H5Cpp.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demux/run_demultiplex.h"
#include "demux/run_hooks.h"
#include "demux/run_settings.h"
#include "engine/bgzf_output.h"
#include "engine/threaded_run.h"
#include "engine/threaded_source.h"
#include "fuzz_support.h"
#include "run_inputs.h"
#include "run_model.h"

using fuzz_support::check;
using fuzz_support::Params;
using fuzz_support::Paths;

namespace {

struct Outcome {
  std::string errorKind;  // empty for success
  std::string error;
  bool errorIsPrefix = false;  // `error` need only begin the run's message
  std::string console;
  std::string output;     // decompressed, when the run succeeded
  bool outputComplete = false;
};

// Runs `body`, recording the type and message of what it throws.
template <typename Body>
Outcome capture(Body body) {
  Outcome o;
  std::ostringstream console;
  const testing_support::CaughtError caught = testing_support::catchError([&] { body(console); });
  o.errorKind = caught.kind;
  o.error = caught.message;
  o.console = console.str();
  return o;
}

// Threads of this process now.
int threadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) fuzz_support::fail("cannot list /proc/self/task");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Whether the threads of this process are back to `count` within a second: a
// joined thread may still be listed for a moment while the kernel ends it.
bool threadsBackTo(int count) {
  for (int waited = 0; waited < 1000; ++waited) {
    if (threadCount() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The program's threaded run with `workers` workers and `batchesInFlight`
// batches circulating (0: the driver's default): inputs read ahead on threads
// of their own in blocks of `blockBytes`, batches of `batchPairs` pairs, BGZF
// output compressed on a pool of `compressors` threads.
struct PipelineShape {
  int workers;
  size_t batchesInFlight;
  int compressors;
  size_t batchPairs, blockBytes;
};

RunSummary runPipeline(std::ostream& console, const Params& p, const Paths& paths,
                       const PipelineShape& shape) {
  RunHooks hooks;
  hooks.batchPairs = shape.batchPairs;
  hooks.batchBytes = 64;
  const size_t blockBytes = shape.blockBytes;
  hooks.wrapInput = [blockBytes](std::unique_ptr<ByteSource> source) -> std::unique_ptr<ByteSource> {
    return std::make_unique<ThreadedSource>(std::move(source), blockBytes, 3);
  };
  const std::string out = paths.out;
  const int compressors = shape.compressors;
  const SinkFactory openSink = [out, compressors] {
    return std::make_unique<BgzfOutput>(out.c_str(), 1, compressors);
  };
  ThreadedRunOptions options;
  options.workers = shape.workers;
  options.batchesInFlight = shape.batchesInFlight;
  RunSettings settings =
      RunSettings::singleLane(paths.read1, paths.read2, paths.matrix, paths.out, p.maxReads,
                              {p.bcStart, p.bcLength}, {p.tagStart, p.tagLength}, p.coordDivisor);
  settings.correction = p.correction;
  return runThreaded(console, settings, openSink, hooks, options);
}

void compare(const Outcome& got, const Outcome& want, const std::string& what) {
  const bool sameError = want.errorIsPrefix ? got.error.compare(0, want.error.size(), want.error) == 0
                                            : got.error == want.error;
  check(got.errorKind == want.errorKind && sameError,
        what + ": error '" + got.errorKind + "' (" + got.error + "), the library's run '" + want.errorKind +
            "' (" + want.error + ")");
  check(got.console == want.console, what + ": console:\n" + got.console + "the library's run:\n" + want.console);
  if (want.errorKind.empty()) {
    check(got.outputComplete, what + ": the output is not a complete gzip stream");
    check(got.output == want.output, what + ": output:\n" + got.output + "the library's run:\n" + want.output);
  }
}

// After a run: the output read back (and removed, or the earlier output put
// back), the directory checked to hold the inputs and the output only.
void collectOutput(Outcome& o, const Params& p, const Paths& paths, const std::vector<std::string>& inputs,
                   const std::string& what) {
  std::vector<std::string> expected = inputs;
  if (o.errorKind.empty() || p.earlierOutput) expected.push_back("out.fq.gz");
  std::sort(expected.begin(), expected.end());
  check(fuzz_support::entries(fuzz_support::scratchDirectory()) == expected,
        what + ": the directory holds other files than the inputs and the output");
  if (o.errorKind.empty()) {
    o.output = fuzz_support::readGzip(paths.out, &o.outputComplete);
  } else if (p.earlierOutput) {
    check(fuzz_support::readFile(paths.out) == "earlier output", what + ": the earlier output was changed");
  }
  if (p.earlierOutput) {
    fuzz_support::writeFile(paths.out, "earlier output");
  } else {
    std::remove(paths.out.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    H5::Exception::dontPrint();  // failures are checked through the run's errors
    // A sanitizer may start a thread of its own with the first thread of the
    // process; it must be there before the threads are counted.
    std::thread([] {}).join();
    return true;
  }();
  (void)quiet;
  const Params p = fuzz_support::parse(data, size);
  const std::vector<uint32_t> cells = fuzz_support::matrixCells(p);
  const Paths paths = fuzz_support::writeInputs(p, cells);
  const std::vector<std::string> inputs = fuzz_support::inputEntries();
  const int threadsBefore = threadCount();

  const fuzz_support::ModelOutcome model = fuzz_support::modelRun(p, paths, cells, p.correction);
  Outcome want;
  if (p.correction == Correction::First) {
    want = capture([&](std::ostream& console) {
      RunDemultiplex(console, paths.read1.c_str(), paths.read2.c_str(), paths.matrix.c_str(),
                     paths.out.c_str(), p.maxReads, p.bcStart, p.bcLength, p.tagStart, p.tagLength,
                     p.coordDivisor);
    });
    collectOutput(want, p, paths, inputs, "the library's run");
  } else {
    // The model's error message may be a prefix of the run's: the library's
    // run under the first rule is the reference for the exact text, and
    // under the other rules only the records differ.
    want.errorKind = model.errorKind;
    want.error = model.error;
    want.errorIsPrefix = model.errorIsPrefix;
    want.console = model.console;
    want.output = model.output;
    want.outputComplete = true;
  }

  // 2 threads: two workers, the default batches in flight, one pair per
  // batch; 5 threads: five workers on only two batches in flight, a pool of
  // three compressors.
  const struct {
    int threads;
    PipelineShape shape;
  } runs[] = {{2, {2, 0, 1, 1, 1}}, {5, {5, 2, 3, 3, 7}}};
  for (const auto& r : runs) {
    const std::string what = "the pipeline at " + std::to_string(r.threads) + " threads";
    RunSummary summary;
    Outcome got = capture([&](std::ostream& console) { summary = runPipeline(console, p, paths, r.shape); });
    check(threadsBackTo(threadsBefore), what + ": a thread it started is still running a second later");
    collectOutput(got, p, paths, inputs, what);
    compare(got, want, what);
    if (got.errorKind.empty()) {
      check(summary.counts.ambiguous == model.ambiguous,
            what + ": " + std::to_string(summary.counts.ambiguous) + " ambiguous pairs, the model's " +
                std::to_string(model.ambiguous));
    }
  }
  return 0;
}
