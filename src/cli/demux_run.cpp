#include "cli/demux_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/barcode_bases_check.h"
#include "cli/chip_counts.h"
#include "cli/matrix_warnings.h"
#include "cli/run_cell_counts.h"
#include "cli/run_index.h"
#include "cli/output_guard.h"
#include "cli/output_set.h"
#include "cli/run_stats_json.h"
#include "cli/standard_descriptors.h"
#include "engine/thread_parts.h"
#include "cli/version.h"
#include "cli/watched_sink.h"
#include "demux/atomic_output.h"
#include "demux/matrix_conversion.h"
#include "demux/matrix_shape.h"
#include "demux/output_file.h"
#include "demux/run_settings.h"
#include "demux/serial_run.h"
#include "engine/bgzf_block_file.h"
#include "engine/bgzf_output.h"
#include "engine/plain_output.h"
#include "engine/threaded_run.h"
#include "engine/threaded_source.h"
#include "engine/tile_split.h"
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
  const std::string text = alignmentHeaderText(kTesselVersion, o.commandLine, o.run.coordDivisor, &o.readGroup);
  return o.format == OutputFormat::Bam ? bamHeaderBytes(text) : text;
}

// The run's output for its format and target. One thread and gzip FASTQ
// into a file: one zlib stream, the R run's file. Compressed otherwise:
// BGZF, also for gzip FASTQ into a stream, which BGZF can leave visibly
// incomplete; with more threads the workers compress it into blocks that
// BgzfBlockFile writes, with one htslib's BGZF writer compresses it.
// Uncompressed: the bytes as they are.
std::unique_ptr<RecordSink> openOutput(const DemuxOptions& o, const std::string& outPath, InterruptGuard& guard,
                                       OutputSet& outputs) {
  const bool toStandardOutput = outPath == "-";
  const std::string header = headerOf(o);
  // A file joins the run's OutputSet once complete (standard output has no
  // temporary file, and is not held).
  auto watched = [&](auto sink) -> std::unique_ptr<RecordSink> {
    const AtomicOutput& file = sink->file();
    return std::make_unique<WatchedSink>(guard, outputs, std::move(sink), file);
  };
  const AtomicOutputMode mode = programOutputMode();
  if (o.format == OutputFormat::FastqGz && o.threads == 1 && o.tiles == 0 && !isStream(outPath)) {
    return watched(std::make_unique<OutputFile>(outPath.c_str(), o.level, mode));
  }
  if (isCompressed(o.format) && (o.threads > 1 || o.tiles > 0)) {
    if (toStandardOutput) {
      return watched(std::make_unique<BgzfBlockFile>(AtomicOutput::StandardOutput{}, o.level, header));
    }
    return watched(std::make_unique<BgzfBlockFile>(outPath.c_str(), o.level, header, mode));
  }
  if (isCompressed(o.format)) {
    if (toStandardOutput) {
      return watched(std::make_unique<BgzfOutput>(AtomicOutput::StandardOutput{}, o.level, 1, header));
    }
    return watched(std::make_unique<BgzfOutput>(outPath.c_str(), o.level, 1, header, mode));
  }
  if (toStandardOutput) return watched(std::make_unique<PlainOutput>(AtomicOutput::StandardOutput{}, header));
  return watched(std::make_unique<PlainOutput>(outPath.c_str(), header, mode));
}

// The run's output split by tile: one output per tile, each as openOutput
// makes it (compressed by the workers), all completed and published together.
std::unique_ptr<RecordSink> openTiledOutput(const DemuxOptions& o, InterruptGuard& guard, OutputSet& outputs) {
  std::vector<std::unique_ptr<RecordSink>> tiles;
  for (uint32_t tile = 1; tile <= o.tiles; ++tile) {
    tiles.push_back(openOutput(o, tilePath(o.run.outPath, tile), guard, outputs));
  }
  return std::make_unique<TiledSink>(std::move(tiles));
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

// Writes `text` into `file` and completes it (commit(); the set renames it).
// Throws std::runtime_error naming the file.
void writeAndComplete(AtomicOutput& file, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(file.descriptor(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) file.failWrite(n < 0 ? std::strerror(errno) : "write failed");
    done += static_cast<size_t>(n);
  }
  file.commit();
}

// One "tessel: warning: ..." line per input file that held bytes outside
// its records.
void warnOfSkippedBytes(const std::vector<SkippedBytes>& skipped) {
  for (const SkippedBytes& s : skipped) {
    const std::string where = s.afterLastRecord
                                  ? "after its last record"
                                  : "the first before record " + std::to_string(s.firstBeforeRecord);
    std::fprintf(stderr, "tessel: warning: %s file '%s': %llu %s outside records skipped (%s)\n",
                 s.role.c_str(), s.path.c_str(), static_cast<unsigned long long>(s.bytes),
                 s.bytes == 1 ? "byte" : "bytes", where.c_str());
  }
}

// Looks at the matrix's type before the run: a dataset of another type than
// unsigned integers of at most 32 bits is converted by HDF5 as it is read,
// rounding and clipping without a word, and a narrow type cannot hold the
// barcode's codes. Prints the warnings and adds them to `warnings`; a matrix
// none of whose cells survives is an error. Returns the cells changed. A
// matrix that cannot be opened is left to the run, which reports it in its
// order of failures.
uint64_t checkMatrixCells(const std::string& matrixPath, int barcodeLength, std::vector<std::string>& warnings) {
  std::optional<MatrixFile> matrix;
  try {
    matrix.emplace(matrixPath);
  } catch (const std::runtime_error&) {
    return 0;
  }
  const MatrixConversion conversion = checkMatrixConversion(*matrix);
  const std::vector<std::string> found = conversionWarnings(matrixPath, conversion, barcodeLength);
  printMatrixWarnings(matrixSubject(matrixPath), found);
  warnings.insert(warnings.end(), found.begin(), found.end());
  return conversion.changed;
}

}  // namespace

std::vector<RunOutput> demuxOutputs(const DemuxOptions& o) {
  // Every file the run writes, each guarded against the inputs and the
  // others; a further output joins here.
  std::vector<RunOutput> outputs;
  if (o.tiles == 0) {
    outputs.push_back({"output file", o.run.outPath});
  } else {
    for (uint32_t tile = 1; tile <= o.tiles; ++tile) outputs.push_back({"output file", tilePath(o.run.outPath, tile)});
  }
  if (!o.statsPath.empty()) outputs.push_back({"stats file", o.statsPath});
  if (!o.chipCountsPath.empty()) outputs.push_back({"chip counts file", o.chipCountsPath});
  if (o.tiles == 0 && !o.barcodesPath.empty()) outputs.push_back({"barcodes file", o.barcodesPath});
  for (uint32_t tile = 1; tile <= o.tiles && !o.barcodesPath.empty(); ++tile) {
    outputs.push_back({"barcodes file", tilePath(o.barcodesPath, tile)});
  }
  return outputs;
}

void runDemux(const DemuxOptions& o, InterruptGuard& guard, ProgressLine& progress) {
  // The positions of the hits are kept for the chip counts and the list of
  // cells, the matched codes for the list.
  RunSettings settings = o.run;
  // A run split by tile sorts its records by their positions.
  settings.collectHitPositions = !o.chipCountsPath.empty() || !o.barcodesPath.empty() || o.tiles > 0;
  settings.collectHitCodes = !o.barcodesPath.empty();
  // An output to standard output started closed would go to /dev/null.
  for (const RunOutput& output : demuxOutputs(o)) {
    if (isStandardOutput(output.path) && standardOutputWasClosed()) {
      throw std::runtime_error("cannot write " + output.what +
                               " to standard output: standard output is closed (give a file, or leave "
                               "standard output open)");
    }
  }
  // The index file and the cell-counts file are mapped during the run: an
  // output over either would destroy it as it is read.
  refuseClashingOutputs(settings, demuxOutputs(o),
                        {{"index file", o.indexPath}, {"cell-counts file", o.cellCountsPath}});
  std::vector<std::string> matrixWarnings;
  uint64_t matrixCellsChanged =
      settings.matrixPath.empty() ? 0 : checkMatrixCells(settings.matrixPath, settings.barcode.length, matrixWarnings);

  // The side files are opened now, so that a path that cannot be written
  // fails before any work, and completed after the run; then all the files
  // are put in place together (see OutputSet).
  OutputSet outputs(guard);
  AtomicOutput* statsFile = o.statsPath.empty() ? nullptr : &outputs.open("stats file", o.statsPath);
  AtomicOutput* countsFile =
      o.chipCountsPath.empty() ? nullptr : &outputs.open("chip counts file", o.chipCountsPath);
  // The lists of cells hit: one, or one per tile.
  std::vector<AtomicOutput*> barcodesFiles;
  std::vector<CellList> cells;
  for (uint32_t tile = o.tiles == 0 ? 0 : 1; tile <= o.tiles && !o.barcodesPath.empty(); ++tile) {
    barcodesFiles.push_back(
        &outputs.open("barcodes file", o.tiles == 0 ? o.barcodesPath : tilePath(o.barcodesPath, tile)));
    cells.emplace_back(static_cast<size_t>(settings.barcode.length), static_cast<uint32_t>(settings.coordDivisor));
  }
  TileSplit split;
  split.count = o.tiles == 0 ? 1 : o.tiles;
  split.divisor = static_cast<uint32_t>(settings.coordDivisor);

  // One thread: the serial run. More: the threaded driver with a worker per
  // thread, each compressing its own batches into BGZF blocks (for gzip
  // FASTQ and BAM), which the calling thread writes in order. The reader,
  // the two inflating threads and the writing thread come on top: each does
  // one serial part of the run and is bounded by it, not by the thread count.
  const SinkFactory openSink = [&]() {
    return o.tiles == 0 ? openOutput(o, o.run.outPath, guard, outputs) : openTiledOutput(o, guard, outputs);
  };
  const std::unique_ptr<RecordFormat> recordFormat = recordFormatFor(o.format, CellBarcodeLength{settings.barcode.length}, o.readGroup.id);

  // The chip counts are sized from the matrix's shape before the run, so that
  // a bin size giving too many bins fails before any work. A shape that
  // cannot be read is left to the run: its index phase makes the same checks
  // and reports the failure in the run's order of failures.
  std::optional<ChipCounts> chipCounts;
  std::string shapeFailure;
  if (!o.chipCountsPath.empty() && !settings.matrixPath.empty()) {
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
  // The index is built on the run's threads, or mapped from --index.
  struct {
    uint32_t x = 0, y = 0;
  } indexExtents;
  const PartRunner runParts = threadedPartRunner(o.threads);
  hooks.loadIndex = [&](std::ostream& console) {
    std::unique_ptr<BarcodeMatrix> loaded = loadRunIndex(console, settings.matrixPath, o.indexPath, runParts);
    indexExtents = {loaded->xExtent, loaded->yExtent};
    // Without the matrix, the index file says what its reading did.
    const std::string subject = settings.matrixPath.empty() ? indexSubject(o.indexPath) : matrixSubject(settings.matrixPath);
    std::vector<std::string> found;
    if (settings.matrixPath.empty() && loaded->indexFile != nullptr) {
      const MatrixConversion& conversion = loaded->indexFile->matrix().conversion;
      found = conversionWarnings(o.indexPath, conversion, settings.barcode.length);
      matrixCellsChanged = conversion.changed;
    }
    const std::string nothing =
        nothingToHitWarning(loaded->index, static_cast<uint64_t>(loaded->dims[0]) * loaded->dims[1] * loaded->dims[2]);
    if (!nothing.empty()) found.push_back(nothing);
    printMatrixWarnings(subject, found);
    matrixWarnings.insert(matrixWarnings.end(), found.begin(), found.end());
    split.fitChip(loaded->xExtent);
    return loaded;
  };
  hooks.recordFormat = recordFormat.get();
  BarcodeBasesCheck barcodeBases(settings.barcode, settings.read1Paths);
  // The posterior rule's counts: the --cell-counts file, or counted here.
  RunCellCounts cellCounts;
  if (usesCellCounts(settings.correction)) {
    hooks.cellCounts = [&](const BarcodeMatrix& matrix, std::ostream&) {
      return cellCounts.load(matrix, settings, o.cellCountsPath, o.threads, guard.cancelFlag(), runParts);
    };
  }
  hooks.afterBatch = [&](const PairBatch& batch, const PairCounts& totals) {
    const std::string oddBases = barcodeBases.look(batch);
    if (!oddBases.empty()) {
      progress.clear();
      std::fprintf(stderr, "tessel: warning: %s\n", oddBases.c_str());
    }
    if (!cells.empty()) {
      const std::vector<uint32_t>& codes = batch.hitCodes();
      const std::vector<uint32_t>& positions = batch.hitPositions();
      for (size_t i = 0; i < codes.size(); ++i) cells[split.tileOf(positions[i])].add(codes[i], positions[i]);
    }
    if (!o.chipCountsPath.empty()) {
      if (!chipCounts) {
        if (!settings.matrixPath.empty()) throw matrixChanged(shapeFailure);
        chipCounts.emplace(indexExtents.x, indexExtents.y, o.binSize);
      }
      for (const uint32_t position : batch.hitPositions()) chipCounts->add(position);
    }
    progress.update(totals.totalReads, settings.maxReads, batch.read1Bytes(), read1Bytes);
    if (batch.last()) progress.clear();
  };
  if (o.threads > 1 || o.tiles > 0) {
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
  // A run split by tile runs on the threaded driver at one thread too: its
  // workers sort the records into the tiles.
  if (o.tiles > 0) threaded.split = &split;
  const RunSummary summary = o.threads == 1 && o.tiles == 0 ? runSerial(std::cerr, settings, openSink, hooks)
                                            : runThreaded(std::cerr, settings, openSink, hooks, threaded);

  if (chipCounts && (chipCounts->xExtent() != summary.xExtent || chipCounts->yExtent() != summary.yExtent)) {
    throw matrixChanged(std::to_string(chipCounts->xExtent()) + " x " + std::to_string(chipCounts->yExtent()) +
                        " cells, in the run " + std::to_string(summary.xExtent) + " x " +
                        std::to_string(summary.yExtent));
  }
  // With --index alone, a run that wrote no batch sizes its counts here.
  if (!chipCounts && !o.chipCountsPath.empty() && settings.matrixPath.empty()) {
    chipCounts.emplace(summary.xExtent, summary.yExtent, o.binSize);
  }
  warnOfSkippedBytes(summary.skipped);
  if (statsFile != nullptr) {
    const PosteriorStats posterior{o.run.posterior.threshold, o.cellCountsPath};
    writeAndComplete(*statsFile, runStatsJson(summary, matrixCellsChanged, matrixWarnings, o.threads,
                                              o.run.correction, kTesselVersion, formatName(o.format),
                                              o.barcodesPath,
                                              usesCellCounts(o.run.correction) ? &posterior : nullptr));
  }
  for (size_t i = 0; i < cells.size(); ++i) cells[i].write(*barcodesFiles[i]);
  if (countsFile != nullptr) {
    if (!chipCounts) chipCounts.emplace(summary.xExtent, summary.yExtent, o.binSize);
    chipCounts->write(*countsFile);
  }
  outputs.publish();
}
