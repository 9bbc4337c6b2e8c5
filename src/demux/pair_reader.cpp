#include "demux/pair_reader.h"

#include <algorithm>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>

#include "demux/mate_names.h"
#include "demux/segment.h"

namespace {

std::string_view view(const ByteString& s) {
  return std::string_view(s.data, static_cast<size_t>(s.length));
}

// Record numbers are counted in 64 bits; the file's messages take 32.
int32_t messageRecordNumber(int64_t number) { return static_cast<int32_t>(number); }

// "<role> file '<path>', record <n>", the place of the program's messages
// (numbered in 64 bits).
std::string recordPlace(const InputFile& file, int64_t number, const char* role) {
  return std::string(role) + " file '" + file.path() + "', record " + std::to_string(number);
}

// Why `segment` (of the kind `what`) cannot be cut whole out of
// `sequence`; empty when it can.
std::string segmentMisfit(const char* what, Segment segment, std::string_view sequence) {
  const int64_t length = static_cast<int64_t>(sequence.size());
  const int64_t start = segment.start;
  const bool fits = segment.length < 0 ? start <= length : start + segment.length <= length;
  if (fits && start >= 0) return std::string();
  return std::string("the ") + what + " segment " + std::to_string(segment.start) + ":" +
         std::to_string(segment.length) + " does not fit the read's " + std::to_string(length) +
         (length == 1 ? " base" : " bases");
}

}  // namespace

PairReader::PairReader(const RunSettings& settings, const SourceWrapper& wrap)
    : maxReads_(settings.maxReads),
      barcode_(settings.barcode),
      tag_(settings.tag),
      checkMateNames_(settings.checkMateNames),
      requireWholeSegments_(settings.requireWholeSegments),
      requireRead2Fastq_(settings.requireRead2Fastq),
      pairByLane_(settings.pairByLane) {
  if (settings.read1Paths.empty()) throw std::runtime_error("no read 1 file given");
  if (settings.read2Paths.empty()) throw std::runtime_error("no read 2 file given");
  if (pairByLane_ && settings.read1Paths.size() != settings.read2Paths.size()) {
    throw std::runtime_error("give one read-2 file per read-1 file");
  }
  for (const std::string& path : settings.read1Paths) {
    read1_.files.push_back(std::make_unique<InputFile>("read 1", path.c_str(), wrap));
  }
  for (const std::string& path : settings.read2Paths) {
    read2_.files.push_back(std::make_unique<InputFile>("read 2", path.c_str(), wrap));
  }
  for (Lanes* lanes : {&read1_, &read2_}) {
    lanes->firstSkip.assign(lanes->files.size(), 0);
    lanes->skipAtEnd.assign(lanes->files.size(), false);
  }
}

void PairReader::start() {
  read1_.files.front()->createReader();
  read2_.files.front()->createReader();
}

bool PairReader::nextInFile(Lanes& lanes) {
  InputFile& file = *lanes.files[lanes.current];
  if (file.next(messageRecordNumber(lanes.recordsInCurrent + 1))) {
    ++lanes.recordsInCurrent;
    if (lanes.firstSkip[lanes.current] == 0 && file.skippedBytes() != 0) {
      lanes.firstSkip[lanes.current] = lanes.recordsInCurrent;
    }
    return true;
  }
  if (lanes.firstSkip[lanes.current] == 0 && file.skippedBytes() != 0) {
    lanes.firstSkip[lanes.current] = lanes.recordsInCurrent + 1;
    lanes.skipAtEnd[lanes.current] = true;
  }
  return false;
}

bool PairReader::advance(Lanes& lanes) {
  // A lane read to its end is released at once: its file and memory (and
  // any thread reading ahead in it) are not needed any more.
  InputFile& file = *lanes.files[lanes.current];
  lanes.finishedBytes += file.bytesConsumed();
  file.destroyReader();
  file.close();
  ++lanes.current;
  // The last file keeps its count, for the message of read 2 ending early.
  if (lanes.current == lanes.files.size()) return false;
  lanes.recordsInCurrent = 0;
  lanes.files[lanes.current]->createReader();
  return true;
}

bool PairReader::next(Lanes& lanes) {
  while (lanes.current < lanes.files.size()) {
    if (nextInFile(lanes)) return true;
    if (!advance(lanes)) break;
  }
  return false;
}

bool PairReader::nextPairByLane() {
  for (;;) {
    if (nextInFile(read1_)) {
      if (!nextInFile(read2_)) failShortRead2();
      return true;
    }
    // Read 1's lane ended: read 2's must end with it.
    if (nextInFile(read2_)) {
      const InputFile& file1 = *read1_.files[read1_.current];
      const InputFile& file2 = *read2_.files[read2_.current];
      const int64_t last = read1_.recordsInCurrent;
      throw std::runtime_error(
          recordPlace(file2, read2_.recordsInCurrent, "read 2") + ": read 2 has more records than read 1 file '" +
          file1.path() + "', which ends " +
          (last == 0 ? std::string("with no record") : "after record " + std::to_string(last)) +
          " (read 1 cut short, or the files are not mates)");
    }
    const bool more = advance(read1_);
    advance(read2_);
    if (!more) return false;
  }
}

void PairReader::failShortRead2() {
  // The lane's file when pairing lane by lane (no file is left behind
  // unfinished), the last one otherwise.
  const InputFile& last = *read2_.files[std::min(read2_.current, read2_.files.size() - 1)];
  last.fail(messageRecordNumber(read2_.recordsInCurrent + 1), "read 2 has fewer records than read 1");
}

void PairReader::readPair(PairBatch& batch) {
  if (pairByLane_) {
    if (!nextPairByLane()) {
      finished_ = true;
      return;
    }
  } else if (!next(read1_)) {
    // Read 1 ended cleanly: read 2 is looked at once more, so that a read 2
    // cut short after its last needed record does not pass unnoticed. A
    // further record is fine: read 2 may be longer.
    finished_ = true;
    next(read2_);
    return;
  } else if (!next(read2_)) {
    failShortRead2();
  }
  if (checkMateNames_ || requireWholeSegments_ || requireRead2Fastq_) checkPair();
  const InputFile& mate = *read2_.files[read2_.current];
  std::exception_ptr qualityError;
  if (!mate.recordHasQualityLine()) {
    // Raised only if the pair is written; made here, where the file is known.
    try {
      mate.fail(messageRecordNumber(read2_.recordsInCurrent),
                "the record has no quality line; read 2 must be FASTQ");
    } catch (...) {
      qualityError = std::current_exception();
    }
  }
  const SequenceRecord& record1 = read1_.files[read1_.current]->record();
  const SequenceRecord& record2 = mate.record();
  batch.addPair(view(record1.seq), keepRead1Quality_ ? view(record1.qual) : std::string_view(),
                view(record2.name), view(record2.seq), view(record2.qual), std::move(qualityError));
  ++pairsRead_;
}

void PairReader::checkPair() const {
  const InputFile& file1 = *read1_.files[read1_.current];
  const InputFile& file2 = *read2_.files[read2_.current];
  const SequenceRecord& record1 = file1.record();
  const SequenceRecord& record2 = file2.record();
  if (checkMateNames_ && !areMateNames(view(record1.name), view(record2.name))) {
    throw std::runtime_error(
        "read 1 file '" + file1.path() + "' record " + std::to_string(read1_.recordsInCurrent) + " is " +
        quotedName(view(record1.name)) + " but read 2 file '" + file2.path() + "' record " +
        std::to_string(read2_.recordsInCurrent) + " is " + quotedName(view(record2.name)) +
        ": the files are not mates (records lost, added or out of order)");
  }
  if (requireWholeSegments_) {
    const std::string_view sequence = view(record1.seq);
    std::string misfit = segmentMisfit("barcode", barcode_, sequence);
    if (misfit.empty()) misfit = segmentMisfit("tag", tag_, sequence);
    if (!misfit.empty()) {
      // Where the library's cut of the barcode or the tag throws, its
      // message follows.
      try {
        extractSegment(sequence, barcode_);
        extractSegment(sequence, tag_);
      } catch (const std::out_of_range& e) {
        misfit += std::string(" (") + e.what() + ")";
      }
      throw std::runtime_error(recordPlace(file1, read1_.recordsInCurrent, "read 1") + ": " + misfit);
    }
  }
  if (requireRead2Fastq_ && !file2.recordHasQualityLine()) {
    throw std::runtime_error(recordPlace(file2, read2_.recordsInCurrent, "read 2") +
                             ": the record has no quality line; read 2 must be FASTQ");
  }
}

void PairReader::fill(PairBatch& batch, size_t maxPairs, size_t maxBytes,
                      const std::atomic<bool>* stop) {
  try {
    while (!finished_) {
      if (pairsRead_ >= maxReads_) {
        finished_ = true;
        break;
      }
      if (batch.pairCount() != 0 &&
          (batch.pairCount() >= maxPairs || batch.textBytes() >= maxBytes)) {
        break;
      }
      // A stop is looked for every 64 pairs: often enough to end within a
      // moment, seldom enough to cost nothing.
      if (stop != nullptr && (pairsRead_ & 63) == 0 && stop->load(std::memory_order_relaxed)) break;
      readPair(batch);
    }
  } catch (...) {
    batch.setReadError(std::current_exception());
    finished_ = true;
  }
  if (finished_) batch.setLast();
  batch.setInputBytes(inputBytes());
  batch.setRead1Bytes(read1Bytes());
}

uint64_t PairReader::Lanes::bytesConsumed() const {
  const uint64_t reading = this->current < files.size() ? files[this->current]->bytesConsumed() : 0;
  return finishedBytes + reading;
}

uint64_t PairReader::read1Bytes() const { return read1_.bytesConsumed(); }

uint64_t PairReader::inputBytes() const { return read1_.bytesConsumed() + read2_.bytesConsumed(); }

uint64_t PairReader::read1Size() const {
  uint64_t bytes = 0;
  for (const auto& file : read1_.files) bytes += file->fileSize();
  return bytes;
}

std::vector<SkippedBytes> PairReader::skippedBytes() const {
  std::vector<SkippedBytes> found;
  for (const Lanes* lanes : {&read1_, &read2_}) {
    for (size_t i = 0; i < lanes->files.size(); ++i) {
      const InputFile& file = *lanes->files[i];
      if (file.skippedBytes() == 0) continue;
      found.push_back(SkippedBytes{lanes == &read1_ ? "read 1" : "read 2", file.path(),
                                   file.skippedBytes(), lanes->firstSkip[i], lanes->skipAtEnd[i]});
    }
  }
  return found;
}

void PairReader::close() {
  for (auto& file : read1_.files) file->destroyReader();
  for (auto& file : read2_.files) file->destroyReader();
  for (auto& file : read1_.files) file->close();
  for (auto& file : read2_.files) file->close();
}
