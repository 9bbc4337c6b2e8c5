// Fuzz target of the program's threaded pipeline. The input describes a run
// as for the library's run target (see run_inputs.h), with a correction rule;
// the run is made by the library's function (for the first rule, the
// library's own) or by the model of the run (run_model.h, for the others), and
// then by the program's threaded driver at 2 and at 5 threads (at 2 with the
// workers compressing the output, as the program does), with tiny batches and
// read-ahead blocks so that a few records already cross several of them, and
// fewer batches in flight than workers. Every run must end the same way: the same
// exception type and message, the same console text, the same decompressed
// output, the same files left in the directory (no temporary, an earlier
// output untouched on failure), and every thread it started joined.
//
// Then the pipeline writes unaligned BAM, which htslib reads back: its
// records must be those of a model, the hits as the worker stage hands them
// to a record layout (a serial run that keeps them), checked against the
// library's output (the tagged FASTQ records they make must be its bytes) and
// against the matrix (a hit's matched code is a cell's, its barcode's code or
// one bit off). A hit that BAM cannot carry (a name over 254 bytes or with a
// byte outside '!'..'~', a quality byte outside '!'..'~', a tag byte outside
// ' '..'~') must end the run with its message, at that hit.
#include <H5Cpp.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <htslib/sam.h>

#include "demux/record_format.h"
#include "demux/run_demultiplex.h"
#include "demux/run_hooks.h"
#include "demux/run_settings.h"
#include "demux/serial_run.h"
#include "demux/tagged_record.h"
#include "engine/bgzf_block_file.h"
#include "engine/bgzf_output.h"
#include "engine/cell_count_pass.h"
#include "engine/threaded_run.h"
#include "engine/threaded_source.h"
#include "formats/alignment_header.h"
#include "formats/bam_record.h"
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
// output compressed on a pool of `compressors` threads, or, for 0, by the
// workers into blocks that BgzfBlockFile writes (as the program does).
// Under the posterior rule, the run's exact reads per cell, counted on
// `threads` threads as the program counts them before its pairs.
void countCellsFor(RunHooks& hooks, const Params& p, const Paths& paths, int threads) {
  if (!usesCellCounts(p.correction)) return;
  auto held = std::make_shared<std::optional<CellCounts>>();
  CellCountPass pass;
  pass.read1Paths = {paths.read1};
  pass.barcode = {p.bcStart, p.bcLength};
  pass.maxReads = p.maxReads;
  pass.threads = threads;
  hooks.cellCounts = [held, pass](const BarcodeMatrix& m, std::ostream&) {
    held->emplace(uint64_t{m.dims[0]} * m.dims[1] * m.dims[2], m.xExtent);
    countExactReads(m.index, pass, **held);
    return &**held;
  };
}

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
  countCellsFor(hooks, p, paths, shape.workers);
  const size_t blockBytes = shape.blockBytes;
  hooks.wrapInput = [blockBytes](std::unique_ptr<ByteSource> source) -> std::unique_ptr<ByteSource> {
    return std::make_unique<ThreadedSource>(std::move(source), blockBytes, 3);
  };
  const std::string out = paths.out;
  const int compressors = shape.compressors;
  const SinkFactory openSink = [out, compressors]() -> std::unique_ptr<RecordSink> {
    if (compressors == 0) return std::make_unique<BgzfBlockFile>(out.c_str());
    return std::make_unique<BgzfOutput>(out.c_str(), 1, compressors);
  };
  ThreadedRunOptions options;
  options.workers = shape.workers;
  options.batchesInFlight = shape.batchesInFlight;
  options.compressLevel = compressors == 0 ? 1 : -1;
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


// --- BAM ------------------------------------------------------------------------

// A hit as the worker stage hands it to a record layout.
struct HitCopy {
  std::string barcode, barcodeQuality, tag, tagQuality, name, sequence, quality;
  bool read2HasQuality;
  uint32_t x, y, matchedCode, errors;
};

// A layout that writes nothing and keeps every hit.
class RecordingFormat : public RecordFormat {
 public:
  bool usesRead1Quality() const override { return true; }
  bool requiresRead2Quality() const override { return false; }
  size_t bound(const HitFields&) const override { return 0; }
  char* write(char* out, const HitFields& h) const override {
    hits.push_back({std::string(h.barcode), std::string(h.barcodeQuality), std::string(h.tag),
                    std::string(h.tagQuality), std::string(h.name), std::string(h.sequence),
                    std::string(h.quality), h.read2HasQuality, h.x, h.y, h.matchedCode, h.errors});
    return out;
  }
  mutable std::vector<HitCopy> hits;
};

class DiscardingSink : public RecordSink {
 public:
  void write(const char*, size_t) override {}
  void commit() override {}
  uint64_t bytesWritten() const override { return 0; }
};

RunSettings settingsOf(const Params& p, const Paths& paths) {
  RunSettings settings =
      RunSettings::singleLane(paths.read1, paths.read2, paths.matrix, paths.out, p.maxReads,
                              {p.bcStart, p.bcLength}, {p.tagStart, p.tagLength}, p.coordDivisor);
  settings.correction = p.correction;
  return settings;
}

bool within(const std::string& text, unsigned char low, unsigned char high) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < low || u > high) return false;
  }
  return true;
}

// Why BAM cannot carry `hit`; empty when it can.
std::string refusal(const HitCopy& hit) {
  std::string why;
  if (hit.name.size() > 254) {
    why = "its name has " + std::to_string(hit.name.size()) + " bytes, more than the 254 of a query name";
  } else if (!within(hit.name, '!', '~')) {
    why = "its name holds a byte outside '!'..'~'";
  } else if (!within(hit.quality, '!', '~')) {
    why = "its quality holds a byte outside '!'..'~'";
  } else if (!within(hit.barcode, ' ', '~')) {
    why = "its CR (barcode) holds a byte outside ' '..'~'";
  } else if (!within(hit.barcodeQuality, ' ', '~')) {
    why = "its CY (barcode qualities) holds a byte outside ' '..'~'";
  } else if (!within(hit.tag, ' ', '~')) {
    why = "its UR (tag) holds a byte outside ' '..'~'";
  } else if (!within(hit.tagQuality, ' ', '~')) {
    why = "its UY (tag qualities) holds a byte outside ' '..'~'";
  }
  if (why.empty()) return why;
  std::string shown;
  for (const char c : hit.name.substr(0, 60)) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
    shown += c >= ' ' && c <= '~' ? std::string(1, c) : std::string(escaped);
  }
  return "cannot write read 2's record '" + shown + (hit.name.size() > 60 ? "..." : "") + "' as BAM: " + why;
}

// The CB a hit's record must carry ("" for none): the matched code's bases,
// for barcodes of 1-16 bases.
std::string cellBarcodeOf(const HitCopy& hit, int32_t bcLength) {
  const size_t length = bcLength >= 0 ? static_cast<size_t>(bcLength) : hit.barcode.size();
  std::string bases;
  if (length == 0 || length > 16) return bases;
  for (size_t i = 0; i < length; ++i) bases += "ACTG"[(hit.matchedCode >> (2 * i)) & 3u];
  return bases;
}

std::string stringTag(const bam1_t* b, const char* name, bool* present) {
  const uint8_t* aux = bam_aux_get(b, name);
  *present = aux != nullptr && *aux == 'Z';
  return *present ? std::string(bam_aux2Z(aux)) : std::string();
}

// Reads the BAM at `path` with htslib and checks each record against `hits`.
void checkBamRecords(const std::string& path, const std::vector<HitCopy>& hits, int32_t bcLength) {
  samFile* in = sam_open(path.c_str(), "r");
  check(in != nullptr, "htslib cannot open the BAM output");
  sam_hdr_t* header = sam_hdr_read(in);
  check(header != nullptr, "htslib cannot read the BAM header");
  const std::string text = sam_hdr_str(header);
  check(text.rfind("@HD\tVN:1.6\tSO:unsorted\tGO:query\n@PG\tID:tessel\t", 0) == 0, "BAM header:\n" + text);
  bam1_t* b = bam_init1();
  size_t k = 0;
  int r;
  while ((r = sam_read1(in, header, b)) >= 0) {
    check(k < hits.size(), "the BAM output has more records than hits");
    const HitCopy& h = hits[k];
    const std::string what = "BAM record " + std::to_string(k + 1) + ": ";
    check(std::string(bam_get_qname(b)) == (h.name.empty() ? "*" : h.name), what + "QNAME");
    check(b->core.flag == BAM_FUNMAP && b->core.tid == -1 && b->core.pos == -1 && b->core.n_cigar == 0,
          what + "not an unmapped record");
    check(b->core.l_qseq == static_cast<int32_t>(h.sequence.size()), what + "sequence length");
    const uint8_t* seq = bam_get_seq(b);
    const uint8_t* qual = bam_get_qual(b);
    for (size_t i = 0; i < h.sequence.size(); ++i) {
      check(seq_nt16_str[bam_seqi(seq, i)] == seq_nt16_str[seq_nt16_table[static_cast<unsigned char>(h.sequence[i])]],
            what + "base " + std::to_string(i));
      if (h.read2HasQuality) check(qual[i] + 33 == static_cast<unsigned char>(h.quality[i]), what + "quality");
    }
    if (!h.read2HasQuality && !h.sequence.empty()) check(qual[0] == 0xFF, what + "QUAL of a FASTA read 2");
    bool present = false;
    check(stringTag(b, "CR", &present) == h.barcode && present, what + "CR");
    check(stringTag(b, "CY", &present) == h.barcodeQuality && present == !h.barcodeQuality.empty(), what + "CY");
    const std::string cb = cellBarcodeOf(h, bcLength);
    check(stringTag(b, "CB", &present) == cb && present == !cb.empty(), what + "CB");
    check(stringTag(b, "UR", &present) == h.tag && present, what + "UR");
    check(stringTag(b, "UY", &present) == h.tagQuality && present == !h.tagQuality.empty(), what + "UY");
    const uint8_t* xc = bam_aux_get(b, "xc");
    const uint8_t* yc = bam_aux_get(b, "yc");
    const uint8_t* xm = bam_aux_get(b, "xm");
    check(xc != nullptr && bam_aux2i(xc) == h.x && yc != nullptr && bam_aux2i(yc) == h.y, what + "xc/yc");
    check(xm != nullptr && bam_aux2i(xm) == h.errors, what + "xm");
    ++k;
  }
  check(r == -1, "htslib fails reading the BAM output");
  check(k == hits.size(), "the BAM output has fewer records than hits");
  bam_destroy1(b);
  sam_hdr_destroy(header);
  sam_close(in);
}

// The hits of the run as the worker stage hands them on, checked against the
// library's run and the matrix.
Outcome recordHits(const Params& p, const Paths& paths, const std::vector<uint32_t>& cells,
                   const Outcome& library, RecordingFormat& recorder) {
  RunHooks hooks;
  hooks.recordFormat = &recorder;
  countCellsFor(hooks, p, paths, 1);
  Outcome o = capture([&](std::ostream& console) {
    runSerial(console, settingsOf(p, paths), [] { return std::make_unique<DiscardingSink>(); }, hooks);
  });
  const bool qualityError = library.error.find("the record has no quality line") != std::string::npos;
  if (!qualityError) {
    const bool sameError = library.errorIsPrefix ? o.error.compare(0, library.error.size(), library.error) == 0
                                                 : o.error == library.error;
    check(o.errorKind == library.errorKind && sameError,
          "the hits' run: error '" + o.error + "', the library's '" + library.error + "'");
    check(o.console == library.console, "the hits' run: console differs from the library's");
  }
  if (library.errorKind.empty() && o.errorKind.empty()) {
    std::string fastq;
    TaggedRecordBuffer buffer;
    for (const HitCopy& h : recorder.hits) fastq += buffer.format(h.barcode, h.tag, h.name, h.x, h.y, h.sequence, h.quality);
    check(fastq == library.output, "the hits do not make the library's records");
  }
  for (const HitCopy& h : recorder.hits) {
    check(std::find(cells.begin(), cells.end(), h.matchedCode) != cells.end(), "a matched code is no cell's");
    const uint32_t code = fuzz_support::barcodeValue(h.barcode);
    const uint32_t diff = code ^ h.matchedCode;
    // One error: one bit, or for substitutions one base (its two bits).
    const uint32_t base = diff == 0 ? 0 : 3u << (2 * (__builtin_ctz(diff) / 2));
    const bool byBase = p.correction == Correction::Substitution || p.correction == Correction::Posterior;
    const bool oneError = byBase ? diff != 0 && (diff & ~base) == 0 : diff != 0 && (diff & (diff - 1)) == 0;
    const uint32_t corrected = p.correction == Correction::Posterior ? 2 : 1;
    check(h.errors == 0 ? diff == 0 : (h.errors == corrected && oneError),
          "a matched code is not the barcode's, nor one error off");
  }
  return o;
}

// The pipeline at 4 threads writing BAM, against the recorded hits.
void checkBamRun(const Params& p, const Paths& paths, const std::vector<std::string>& inputs,
                 const Outcome& recorded, const std::vector<HitCopy>& hits) {
  Outcome want = recorded;
  bool refused = false;
  for (const HitCopy& h : hits) {
    const std::string why = refusal(h);
    if (!why.empty()) {
      want.errorKind = "runtime_error";
      want.error = why;
      refused = true;
      break;
    }
  }
  const BamRecordFormat format(CellBarcodeLength{p.bcLength});
  const std::string header = bamHeaderBytes(alignmentHeaderText("fuzz", {"tessel", "demux"}, p.coordDivisor));
  RunHooks hooks;
  hooks.recordFormat = &format;
  countCellsFor(hooks, p, paths, 3);
  hooks.batchPairs = 2;
  hooks.batchBytes = 64;
  hooks.wrapInput = [](std::unique_ptr<ByteSource> source) -> std::unique_ptr<ByteSource> {
    return std::make_unique<ThreadedSource>(std::move(source), 5, 3);
  };
  const std::string out = paths.out;
  // The workers compress, the BGZF block file writes the header first, as
  // the program writes BAM.
  const SinkFactory openSink = [out, header] { return std::make_unique<BgzfBlockFile>(out.c_str(), 1, header); };
  ThreadedRunOptions options;
  options.workers = 3;
  options.compressLevel = 1;
  Outcome got = capture([&](std::ostream& console) { runThreaded(console, settingsOf(p, paths), openSink, hooks, options); });
  const std::string what = "the pipeline writing BAM";
  check(got.errorKind == want.errorKind && got.error == want.error,
        what + ": error '" + got.errorKind + "' (" + got.error + "), expected '" + want.errorKind + "' (" + want.error + ")");
  if (refused) {
    check(recorded.console.compare(0, got.console.size(), got.console) == 0, what + ": console");
  } else {
    check(got.console == recorded.console, what + ": console:\n" + got.console + "expected:\n" + recorded.console);
  }
  std::vector<std::string> expected = inputs;
  if (got.errorKind.empty() || p.earlierOutput) expected.push_back("out.fq.gz");
  std::sort(expected.begin(), expected.end());
  check(fuzz_support::entries(fuzz_support::scratchDirectory()) == expected,
        what + ": the directory holds other files than the inputs and the output");
  if (got.errorKind.empty()) {
    checkBamRecords(paths.out, hits, p.bcLength);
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

  // 2 threads: two workers compressing, the default batches in flight, one
  // pair per batch; 5 threads: five workers on only two batches in flight, a
  // pool of three compressors.
  const struct {
    int threads;
    PipelineShape shape;
  } runs[] = {{2, {2, 0, 0, 1, 1}}, {5, {5, 2, 3, 3, 7}}};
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

  RecordingFormat recorder;
  const Outcome recorded = recordHits(p, paths, cells, want, recorder);
  checkBamRun(p, paths, inputs, recorded, recorder.hits);
  check(threadsBackTo(threadsBefore), "the pipeline writing BAM: a thread it started is still running a second later");
  return 0;
}
