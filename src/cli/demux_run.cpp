#include "cli/demux_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/chip_counts.h"
#include "cli/run_stats_json.h"
#include "cli/version.h"
#include "cli/watched_sink.h"
#include "demux/atomic_output.h"
#include "demux/matrix_shape.h"
#include "demux/output_file.h"
#include "demux/run_settings.h"
#include "demux/serial_run.h"
#include "engine/bgzf_block_file.h"
#include "engine/bgzf_output.h"
#include "engine/plain_output.h"
#include "engine/threaded_run.h"
#include "engine/threaded_source.h"
#include "formats/alignment_header.h"
#include "formats/cell_list.h"
#include "formats/output_format.h"

namespace {

// An output that cannot be taken back: standard output, or an existing
// target that is not a regular file (a FIFO, a device).
bool isStream(const std::string& path) {
  if (path == "-") return true;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// The bytes before the first record: the BAM or SAM header.
std::string headerOf(const DemuxOptions& o) {
  if (o.format != OutputFormat::Bam && o.format != OutputFormat::Sam) return std::string();
  const std::string text = alignmentHeaderText(kTesselVersion, o.commandLine, o.run.coordDivisor);
  return o.format == OutputFormat::Bam ? bamHeaderBytes(text) : text;
}

// The run's output for its format and target. One thread and gzip FASTQ
// into a file: one zlib stream, the R run's file. Compressed otherwise:
// BGZF, also for gzip FASTQ into a stream, which BGZF can leave visibly
// incomplete; with more threads the workers compress it into blocks that
// BgzfBlockFile writes, with one htslib's BGZF writer compresses it.
// Uncompressed: the bytes as they are.
std::unique_ptr<RecordSink> openOutput(const DemuxOptions& o, InterruptGuard& guard) {
  const bool toStandardOutput = o.run.outPath == "-";
  const std::string header = headerOf(o);
  auto watched = [&](auto sink) -> std::unique_ptr<RecordSink> {
    std::string temporary = sink->temporaryPath();
    return std::make_unique<WatchedSink>(guard, std::move(sink), temporary);
  };
  if (o.format == OutputFormat::FastqGz && o.threads == 1 && !isStream(o.run.outPath)) {
    return watched(std::make_unique<OutputFile>(o.run.outPath.c_str(), o.level));
  }
  if (isCompressed(o.format) && o.threads > 1) {
    if (toStandardOutput) {
      return watched(std::make_unique<BgzfBlockFile>(AtomicOutput::StandardOutput{}, o.level, header));
    }
    return watched(std::make_unique<BgzfBlockFile>(o.run.outPath.c_str(), o.level, header));
  }
  if (isCompressed(o.format)) {
    if (toStandardOutput) {
      return watched(std::make_unique<BgzfOutput>(AtomicOutput::StandardOutput{}, o.level, 1, header));
    }
    return watched(std::make_unique<BgzfOutput>(o.run.outPath.c_str(), o.level, 1, header));
  }
  if (toStandardOutput) return watched(std::make_unique<PlainOutput>(AtomicOutput::StandardOutput{}, header));
  return watched(std::make_unique<PlainOutput>(o.run.outPath.c_str(), header));
}

// The size of the read-1 files together, for the share consumed (0 when one
// cannot be seen; the run reports that file's trouble itself).
uint64_t read1Size(const std::vector<std::string>& paths) {
  uint64_t total = 0;
  for (const std::string& path : paths) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    total += static_cast<uint64_t>(info.st_size);
  }
  return total;
}

// A small file written atomically, its temporary file watched until it is
// committed or removed. Made before the run, so that a path that cannot be
// written fails before any work; written after the output's commit.
class WatchedFile {
 public:
  WatchedFile(InterruptGuard& guard, const char* what, const std::string& path)
      : file_(what, path.c_str()) {
    forget_.guard = &guard;
    forget_.path = file_.temporaryPath();
    guard.watchFile(forget_.path);
  }
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  // Writes `text` and commits. Throws std::runtime_error naming the file.
  void writeAndCommit(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(file_.descriptor(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) file_.failWrite(n < 0 ? std::strerror(errno) : "write failed");
      done += static_cast<size_t>(n);
    }
    file_.commit();
  }

 private:
  // Declared before file_, so destroyed after it: the temporary file is
  // watched until it was removed.
  struct Forget {
    InterruptGuard* guard = nullptr;
    std::string path;
    ~Forget() {
      if (guard != nullptr) guard->forgetFile(path);
    }
  } forget_;
  AtomicOutput file_;
};

}  // namespace

void runDemux(const DemuxOptions& o, InterruptGuard& guard, ProgressLine& progress) {
  // The positions of the hits are kept for the chip counts and the list of
  // cells, the matched codes for the list.
  RunSettings settings = o.run;
  settings.collectHitPositions = !o.chipCountsPath.empty() || !o.barcodesPath.empty();
  settings.collectHitCodes = !o.barcodesPath.empty();

  // The side files' paths are checked before the run: the stats file is
  // opened now and written at the end; the chip counts are written by
  // ChipCounts itself, so a first temporary file there only tries the path.
  std::unique_ptr<WatchedFile> statsFile;
  if (!o.statsPath.empty()) statsFile = std::make_unique<WatchedFile>(guard, "stats file", o.statsPath);
  if (!o.chipCountsPath.empty()) {
    const WatchedFile probe(guard, "chip counts file", o.chipCountsPath);
  }
  std::optional<CellList> cells;
  if (!o.barcodesPath.empty()) {
    const WatchedFile probe(guard, "barcodes file", o.barcodesPath);
    cells.emplace(static_cast<size_t>(settings.barcode.length), static_cast<uint32_t>(settings.coordDivisor));
  }

  // One thread: the serial run. More: the threaded driver with a worker per
  // thread, each compressing its own batches into BGZF blocks (for gzip
  // FASTQ and BAM), which the calling thread writes in order. The reader,
  // the two inflating threads and the writing thread come on top: each does
  // one serial part of the run and is bounded by it, not by the thread count.
  const SinkFactory openSink = [&]() { return openOutput(o, guard); };
  const std::unique_ptr<RecordFormat> recordFormat = recordFormatFor(o.format, CellBarcodeLength{settings.barcode.length});

  // The chip counts are sized from the matrix's shape before the run, so that
  // a bin size giving too many bins fails before any work. A shape that
  // cannot be read is left to the run: its index phase makes the same checks
  // and reports the failure in the run's order of failures.
  std::optional<ChipCounts> chipCounts;
  std::string shapeFailure;
  if (!o.chipCountsPath.empty()) {
    std::optional<MatrixShape> shape;
    try {
      shape = readMatrixShape(settings.matrixPath);
    } catch (const std::runtime_error& e) {
      shapeFailure = e.what();
    }
    if (shape) chipCounts.emplace(shape->xExtent, shape->yExtent, o.binSize);
  }
  // The index phase read another matrix than the shape did (the file was
  // replaced in between): the counts would not fit the run's chip.
  const auto matrixChanged = [&](const std::string& before) {
    return std::runtime_error("barcode-position matrix '" + settings.matrixPath +
                              "' changed during the run; before it: " + before);
  };
  const uint64_t read1Bytes = read1Size(settings.read1Paths);
  RunHooks hooks;
  hooks.cancel = guard.cancelFlag();
  hooks.recordFormat = recordFormat.get();
  hooks.afterBatch = [&](const PairBatch& batch, const PairCounts& totals) {
    if (cells) {
      const std::vector<uint32_t>& codes = batch.hitCodes();
      const std::vector<uint32_t>& positions = batch.hitPositions();
      for (size_t i = 0; i < codes.size(); ++i) cells->add(codes[i], positions[i]);
    }
    if (!o.chipCountsPath.empty()) {
      if (!chipCounts) throw matrixChanged(shapeFailure);
      for (const uint32_t position : batch.hitPositions()) chipCounts->add(position);
    }
    progress.update(totals.totalReads, settings.maxReads, batch.read1Bytes(), read1Bytes);
    if (batch.last()) progress.clear();
  };
  if (o.threads > 1) {
    // Half the serial run's batches: as many pairs to a BGZF block, and the
    // batches that circulate between a worker per thread hold half as much.
    hooks.batchPairs = 2048;
    hooks.batchBytes = 512u * 1024u;
    hooks.wrapInput = [](std::unique_ptr<ByteSource> source) -> std::unique_ptr<ByteSource> {
      return std::make_unique<ThreadedSource>(std::move(source));
    };
  }

  ThreadedRunOptions threaded;
  threaded.workers = o.threads;
  threaded.compressLevel = isCompressed(o.format) ? o.level : -1;
  const RunSummary summary = o.threads == 1 ? runSerial(std::cerr, settings, openSink, hooks)
                                            : runThreaded(std::cerr, settings, openSink, hooks, threaded);

  if (chipCounts && (chipCounts->xExtent() != summary.xExtent || chipCounts->yExtent() != summary.yExtent)) {
    throw matrixChanged(std::to_string(chipCounts->xExtent()) + " x " + std::to_string(chipCounts->yExtent()) +
                        " cells, in the run " + std::to_string(summary.xExtent) + " x " +
                        std::to_string(summary.yExtent));
  }
  if (statsFile) {
    statsFile->writeAndCommit(runStatsJson(summary, o.threads, o.run.correction, kTesselVersion,
                                           formatName(o.format), o.barcodesPath));
  }
  if (cells) cells->write(o.barcodesPath);
  if (chipCounts) chipCounts->write(o.chipCountsPath);
}
