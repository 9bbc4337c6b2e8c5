#include "run/record_output.h"

#include <sys/stat.h>

#include "cli/version.h"
#include "cli/watched_sink.h"
#include "demux/atomic_output.h"
#include "demux/output_file.h"
#include "engine/bgzf_block_file.h"
#include "engine/bgzf_output.h"
#include "engine/plain_output.h"
#include "formats/alignment_header.h"

namespace {

// An output that cannot be taken back: standard output, or an existing
// target that is not a regular file (a FIFO, a device).
bool isStream(const std::string& path) {
  if (path == "-") return true;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

RecordOutput::RecordOutput(const DemuxOptions& o) : options_(o) {
  const FormatRow& row = formatRow(o.format);
  if (row.records != nullptr) format_ = row.records(CellBarcodeLength{o.run.barcode.length}, o.readGroup.id);
  if (row.headerBytes != nullptr) {
    header_ = row.headerBytes(alignmentHeaderText(kTesselVersion, o.commandLine, o.run.coordDivisor, &o.readGroup));
  }
}

std::vector<NamedFile> RecordOutput::files() const {
  if (options_.tiles == 0) return {{"output file", options_.run.outPath}};
  std::vector<NamedFile> files;
  for (uint32_t tile = 1; tile <= options_.tiles; ++tile) {
    files.push_back({"output file", tilePath(options_.run.outPath, tile)});
  }
  return files;
}

int RecordOutput::blockLevel() const { return formatRow(options_.format).compressed ? options_.level : -1; }

std::unique_ptr<RecordSink> RecordOutput::open(InterruptGuard& guard, OutputSet& outputs) const {
  if (options_.tiles == 0) return openOne(options_.run.outPath, guard, outputs);
  // One output per tile, each compressed by the workers, all completed and
  // published together.
  std::vector<std::unique_ptr<RecordSink>> tiles;
  for (const NamedFile& file : files()) tiles.push_back(openOne(file.path, guard, outputs));
  return std::make_unique<TiledSink>(std::move(tiles));
}

// One thread and gzip FASTQ into a file: one zlib stream, the R run's file.
// Compressed otherwise: BGZF, also for gzip FASTQ into a stream, which BGZF
// can leave visibly incomplete; with more threads the workers compress it
// into blocks that BgzfBlockFile writes, with one htslib's BGZF writer
// compresses it. Uncompressed: the bytes as they are. A file joins the run's
// OutputSet once complete (standard output has no temporary file).
std::unique_ptr<RecordSink> RecordOutput::openOne(const std::string& path, InterruptGuard& guard,
                                                  OutputSet& outputs) const {
  const DemuxOptions& o = options_;
  auto watched = [&](auto sink) -> std::unique_ptr<RecordSink> {
    const AtomicOutput& file = sink->file();
    return std::make_unique<WatchedSink>(guard, outputs, std::move(sink), file);
  };
  const AtomicOutputMode mode = programOutputMode();
  const bool toStandardOutput = path == "-";
  if (o.format == OutputFormat::FastqGz && !threaded() && !isStream(path)) {
    return watched(std::make_unique<OutputFile>(path.c_str(), o.level, mode));
  }
  if (formatRow(o.format).compressed && threaded()) {
    if (toStandardOutput) return watched(std::make_unique<BgzfBlockFile>(AtomicOutput::StandardOutput{}, o.level, header_));
    return watched(std::make_unique<BgzfBlockFile>(path.c_str(), o.level, header_, mode));
  }
  if (formatRow(o.format).compressed) {
    if (toStandardOutput) return watched(std::make_unique<BgzfOutput>(AtomicOutput::StandardOutput{}, o.level, 1, header_));
    return watched(std::make_unique<BgzfOutput>(path.c_str(), o.level, 1, header_, mode));
  }
  if (toStandardOutput) return watched(std::make_unique<PlainOutput>(AtomicOutput::StandardOutput{}, header_));
  return watched(std::make_unique<PlainOutput>(path.c_str(), header_, mode));
}

void RecordOutput::stats(StatsRecord& record) const { record.set("format", formatName(options_.format)); }
