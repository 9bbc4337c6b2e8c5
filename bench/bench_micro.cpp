// tessel_bench_micro: Google Benchmark microbenchmarks of the core.
//
//   tessel_bench_micro --plain=FILE.fastq [--figures=OUT] [benchmark flags]
//
// - Reader/plain: readRecord over a plain FASTQ file (from the page cache)
//   until its end; reports the throughput in bytes of input per second.
// - Search/<kind>/<barcodes>: one barcode search (16-base barcode, 32 flips)
//   per iteration, so the time per iteration is the time per pair. Kinds:
//   exact (the code is a key), onebit (only a single-bit variant is a key),
//   miss (neither the code nor any variant is a key) and mix (70 % exact,
//   10 % one bit, 5 % one base substituted, 15 % random, as the read sets).
//   The index holds the given number of distinct random codes.
// - MateNames/<style>: the program's check of one pair's names per
//   iteration (the time per pair): Illumina names (the same name, the read
//   in the comment) or names ending in /1 and /2.
//
// With --figures, the figures are also written there as key=value lines.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "seeded_random.h"
#include "demux/barcode_search.h"
#include "demux/mate_names.h"
#include "demux/position_index.h"
#include "seqio/gzip_file_source.h"
#include "seqio/sequence_reader.h"

namespace {

std::string plainPath;

// ---- reader ----

void readerPlain(benchmark::State& state) {
  struct stat info {};
  if (plainPath.empty() || stat(plainPath.c_str(), &info) != 0) {
    state.SkipWithError("no plain input (--plain=FILE)");
    return;
  }
  long long records = 0;
  for (auto _ : state) {
    std::string error;
    const std::unique_ptr<GzipFileSource> file = GzipFileSource::open(plainPath, error);
    SequenceReader* reader = createReader(file.get());
    int32_t result;
    while ((result = readRecord(reader)) >= 0) ++records;
    destroyReader(reader);
    if (result != kReadEnd) {
      state.SkipWithError("the reader failed on the plain input");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * info.st_size);
  state.counters["records"] = benchmark::Counter(static_cast<double>(records) / state.iterations());
}
BENCHMARK(readerPlain)->Name("Reader/plain")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- barcode search ----

// Distinct non-zero codes: an invertible mix of the key's number.
uint32_t codeOf(uint64_t i) {
  uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

struct SearchFixture {
  std::unique_ptr<PositionIndex> index;
  std::vector<uint32_t> keys;
  std::map<std::string, std::vector<uint32_t>> queries;  // by kind
};

constexpr size_t kQueries = 1 << 20;
constexpr int32_t kFlips = 32;

bool present(const PositionIndex& index, uint32_t code) {
  uint32_t value;
  return index.lookup(code, &value);
}

bool withinOneBit(const PositionIndex& index, uint32_t code) {
  if (present(index, code)) return true;
  for (int bit = 0; bit < 32; ++bit) {
    if (present(index, code ^ (1u << bit))) return true;
  }
  return false;
}

// Built once per size and kept for the process's life: the 10^8 index takes
// seconds to build and about a gigabyte.
SearchFixture& fixture(uint64_t barcodes) {
  static std::map<uint64_t, std::unique_ptr<SearchFixture>> fixtures;
  std::unique_ptr<SearchFixture>& slot = fixtures[barcodes];
  if (slot) return *slot;
  // One index at a time: drop the others first.
  fixtures.clear();
  std::unique_ptr<SearchFixture>& fresh = fixtures[barcodes];
  fresh = std::make_unique<SearchFixture>();
  SearchFixture& f = *fresh;
  // Built as the index phase builds it: from a matrix read into the index's
  // cell buffer (one row of 65536 cells after another).
  f.keys.reserve(barcodes);
  for (uint64_t i = 1; f.keys.size() < barcodes; ++i) {
    if (codeOf(i) != 0) f.keys.push_back(codeOf(i));
  }
  PositionIndex::CellBuffer cells(barcodes);
  std::copy(f.keys.begin(), f.keys.end(), cells.data());
  f.index = std::make_unique<PositionIndex>(PositionIndex::fromCells(std::move(cells), 65536));
  synthetic::Rng rng(barcodes);
  auto randomKey = [&] { return f.keys[rng.below(f.keys.size())]; };
  auto& exact = f.queries["exact"];
  auto& oneBit = f.queries["onebit"];
  auto& miss = f.queries["miss"];
  auto& mix = f.queries["mix"];
  while (exact.size() < kQueries) exact.push_back(randomKey());
  while (oneBit.size() < kQueries) {
    const uint32_t code = randomKey() ^ (1u << rng.below(32));
    if (!present(*f.index, code)) oneBit.push_back(code);
  }
  while (miss.size() < kQueries) {
    const uint32_t code = rng.next32();
    if (!withinOneBit(*f.index, code)) miss.push_back(code);
  }
  while (mix.size() < kQueries) {
    const double u = rng.unit();
    uint32_t code = randomKey();
    if (u < 0.70) {
    } else if (u < 0.80) {
      code ^= 1u << rng.below(32);
    } else if (u < 0.85) {
      const unsigned base = static_cast<unsigned>(rng.below(16));
      const uint32_t old = (code >> (2 * base)) & 3;
      const uint32_t replacement = (old + 1 + static_cast<uint32_t>(rng.below(3))) & 3;
      code = (code & ~(3u << (2 * base))) | (replacement << (2 * base));
    } else {
      code = rng.next32();
    }
    mix.push_back(code);
  }
  return f;
}

void search(benchmark::State& state, const char* kind) {
  SearchFixture& f = fixture(static_cast<uint64_t>(state.range(0)));
  const std::vector<uint32_t>& queries = f.queries.at(kind);
  size_t next = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    const SearchResult result = searchBarcode(*f.index, queries[next], kFlips);
    hits += result.outcome != SearchOutcome::Miss;
    benchmark::DoNotOptimize(result.packedPosition);
    next = (next + 1) & (kQueries - 1);
  }
  state.counters["hit_share"] = benchmark::Counter(static_cast<double>(hits) / state.iterations());
  state.counters["bytes_per_key"] =
      benchmark::Counter(static_cast<double>(f.index->memoryBytes()) / f.index->size());
}

void registerSearches() {
  for (int64_t barcodes : {int64_t{1000000}, int64_t{100000000}}) {
    for (const char* kind : {"exact", "onebit", "miss", "mix"}) {
      benchmark::RegisterBenchmark((std::string("Search/") + kind).c_str(),
                                   [kind](benchmark::State& s) { search(s, kind); })
          ->Arg(barcodes)
          ->Unit(benchmark::kNanosecond);
    }
  }
}

// ---- mate names ----

void mateNames(benchmark::State& state, bool slashes) {
  constexpr size_t kNames = 4096;
  std::vector<std::string> names1, names2;
  for (size_t i = 0; i < kNames; ++i) {
    const std::string name = "A00123:456:HGWXYDSX2:1:" + std::to_string(1101 + i % 1000) + ":" +
                             std::to_string(1000 + i * 7) + ":" + std::to_string(2000 + i * 13);
    names1.push_back(slashes ? name + "/1" : name);
    names2.push_back(slashes ? name + "/2" : name);
  }
  size_t next = 0;
  uint64_t mates = 0;
  for (auto _ : state) {
    mates += areMateNames(names1[next], names2[next]);
    next = (next + 1) & (kNames - 1);
  }
  benchmark::DoNotOptimize(mates);
  if (mates != static_cast<uint64_t>(state.iterations())) state.SkipWithError("names that are mates did not pass");
}

void registerMateNames() {
  benchmark::RegisterBenchmark("MateNames/illumina", [](benchmark::State& s) { mateNames(s, false); })
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("MateNames/slash", [](benchmark::State& s) { mateNames(s, true); })
      ->Unit(benchmark::kNanosecond);
}

// Also collects every run as key=value lines.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  FigureReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      char line[512];
      std::snprintf(line, sizeof line, "%s.ns=%.3f\n", name.c_str(),
                    run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1e6 : 1.0));
      figures += line;
      for (const auto& counter : run.counters) {
        const double value = counter.second.value;  // rates are already per second
        std::snprintf(line, sizeof line, "%s.%s=%.6f\n", name.c_str(), counter.first.c_str(), value);
        figures += line;
      }
    }
  }
  std::string figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string figuresPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--plain=", 8) == 0) {
      plainPath = argv[i] + 8;
    } else if (std::strncmp(argv[i], "--figures=", 10) == 0) {
      figuresPath = argv[i] + 10;
    } else {
      std::fprintf(stderr, "tessel_bench_micro: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  registerSearches();
  registerMateNames();
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!figuresPath.empty()) {
    std::FILE* out = std::fopen(figuresPath.c_str(), "w");
    if (out == nullptr || std::fputs(reporter.figures.c_str(), out) < 0 || std::fclose(out) != 0) {
      std::fprintf(stderr, "tessel_bench_micro: cannot write %s\n", figuresPath.c_str());
      return 1;
    }
  }
  return 0;
}
