#include "demux/run_demultiplex.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "demux/console.h"
#include "demux/index_phase.h"
#include "demux/input_file.h"
#include "demux/output_file.h"
#include "demux/read_stats.h"
#include "demux/segment.h"
#include "demux/tagged_record.h"

namespace {

struct NamedInput {
  const char* role;
  const char* path;
};

// Writing the output over one of the inputs would destroy it while it is read.
void refuseOutputOntoInput(const char* outPath, std::initializer_list<NamedInput> inputs) {
  struct stat out;
  if (stat(outPath, &out) != 0) return;
  for (const NamedInput& input : inputs) {
    struct stat in;
    if (stat(input.path, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      throw std::runtime_error(std::string("output file '") + outPath + "' is the same file as the " +
                               input.role + " '" + input.path + "'");
    }
  }
}

std::string_view view(const ByteString& s) {
  return std::string_view(s.data, static_cast<size_t>(s.length));
}

}  // namespace

void RunDemultiplex(std::ostream& console, const char* read1Path, const char* read2Path,
                    const char* matrixPath, const char* outPath, int maxReads, int bcStart,
                    int bcLength, int tagStart, int tagLength, int coordDivisor) {
  if (coordDivisor <= 0) throw std::invalid_argument("coordDivisor must be a positive integer");
  refuseOutputOntoInput(outPath, {{"read 1 file", read1Path},
                                  {"read 2 file", read2Path},
                                  {"barcode-position matrix", matrixPath}});

  InputFile read1("read 1", read1Path);
  InputFile read2("read 2", read2Path);
  OutputFile output(outPath);
  read1.createReader();
  read2.createReader();

  std::unique_ptr<BarcodeMatrix> matrix = loadBarcodeMatrix(console, matrixPath);
  const PositionIndex& index = matrix->index;

  console << "beginning deconvolution..." << std::endl;

  ReadStats stats;
  const uint32_t divisor = static_cast<uint32_t>(coordDivisor);
  TaggedRecordBuffer record;
  while (stats.totalReads < maxReads) {
    const int32_t recordNumber = stats.totalReads + 1;
    if (!read1.next(recordNumber)) break;
    if (!read2.next(recordNumber)) read2.fail(recordNumber, "read 2 has fewer records than read 1");

    const std::string_view sequence = view(read1.record().seq);
    const std::string_view barcode = extractSegment(sequence, bcStart, bcLength);
    const std::string_view tag = extractSegment(sequence, tagStart, tagLength);
    const uint32_t code = barcodeCode(barcode.data(), barcode.size());
    const int32_t flips = static_cast<int32_t>(static_cast<uint32_t>(2 * barcode.size()));

    const SearchResult found = searchBarcode(index, code, flips);
    if (found.outcome == SearchOutcome::Miss) {
      ++stats.misses;
    } else {
      if (found.outcome == SearchOutcome::CleanHit) {
        ++stats.cleanHits;
      } else {
        ++stats.singleErrorHits;
      }
      const SequenceRecord& mate = read2.record();
      if (!read2.recordHasQualityLine()) {
        read2.fail(recordNumber, "the record has no quality line; read 2 must be FASTQ");
      }
      const uint32_t x = (found.packedPosition >> 16) / divisor;
      const uint32_t y = (found.packedPosition & 0xFFFFu) / divisor;
      const std::string_view text = record.format(barcode, tag, view(mate.name), x, y,
                                                  view(mate.seq), view(mate.qual));
      output.write(text.data(), text.size());
    }
    ++stats.totalReads;
  }

  stats.reportStats(console);
  console << "done!\n closing files." << std::endl;
  read1.destroyReader();
  read2.destroyReader();
  read1.close();
  read2.close();
  output.commit();
  console << "Demultiplexing completed." << std::endl;
  matrix.reset();
}

void RunDemultiplex(const char* read1Path, const char* read2Path, const char* matrixPath,
                    const char* outPath, int maxReads, int bcStart, int bcLength, int tagStart,
                    int tagLength, int coordDivisor) {
  RunDemultiplex(consoleStream(), read1Path, read2Path, matrixPath, outPath, maxReads, bcStart,
                 bcLength, tagStart, tagLength, coordDivisor);
}
