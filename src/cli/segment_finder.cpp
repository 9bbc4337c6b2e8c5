#include "cli/segment_finder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "demux/barcode_codec.h"
#include "demux/barcode_search.h"
#include "seqio/gzip_file_source.h"
#include "seqio/sequence_reader.h"

namespace {

// The longest read 1 whose every start is tried.
constexpr uint32_t kMaxTriedBases = 512;
// A position counts as poly(T) when this share of the hit records hold a T there.
constexpr double kPolyTShare = 0.75;

bool exactHit(const PositionIndex& index, std::string_view sequence, uint32_t start, uint32_t length) {
  if (static_cast<uint64_t>(start) + length > sequence.size()) return false;
  const uint32_t code = barcodeCode(sequence.data() + start, length);
  return searchBarcode(index, code, 0, Correction::Exact).outcome == SearchOutcome::CleanHit;
}

class Read1File {
 public:
  explicit Read1File(const std::string& path) : path_(path) {
    std::string error;
    source_ = GzipFileSource::open(path, error);
    if (!source_) throw std::runtime_error("cannot open read 1 file '" + path + "': " + error);
    reader_ = createReader(source_.get());
    if (reader_ == nullptr) throw std::bad_alloc();
  }
  ~Read1File() { destroyReader(reader_); }
  Read1File(const Read1File&) = delete;
  Read1File& operator=(const Read1File&) = delete;

  // The next record's sequence; false at the end.
  bool next(std::string_view& sequence) {
    const int32_t n = readRecord(reader_);
    if (n == kReadEnd) return false;
    if (n == kReadSourceError) throw std::runtime_error("cannot read read 1 file '" + path_ + "': " + source_->failure());
    if (n == kReadBadQuality) {
      throw std::runtime_error("read 1 file '" + path_ + "' holds a record whose quality line is missing or of another length than its sequence");
    }
    if (n < 0) throw std::bad_alloc();
    sequence = std::string_view(reader_->record.seq.data, reader_->record.seq.length);
    return true;
  }

 private:
  std::string path_;
  std::unique_ptr<GzipFileSource> source_;
  SequenceReader* reader_ = nullptr;
};

}  // namespace

FoundSegments findSegments(const std::string& read1Path, const PositionIndex& index, const SegmentSearch& search) {
  Read1File file(read1Path);
  FoundSegments found;
  found.shortestRecord = UINT32_MAX;
  const uint32_t lengths = search.maxLength - search.minLength + 1;
  // hits[start * lengths + (length - minLength)] over the sample.
  std::vector<uint64_t> sampleHits(static_cast<size_t>(kMaxTriedBases) * lengths, 0);
  std::vector<std::string> sample;
  std::string_view sequence;
  while (found.records < search.maxRecords && found.records < search.sampleRecords && file.next(sequence)) {
    ++found.records;
    found.shortestRecord = std::min<uint32_t>(found.shortestRecord, static_cast<uint32_t>(sequence.size()));
    sample.emplace_back(sequence);
    const uint32_t bases = static_cast<uint32_t>(std::min<size_t>(sequence.size(), kMaxTriedBases));
    for (uint32_t start = 0; start + search.minLength <= bases; ++start) {
      // The codes of the segments at `start`, one base longer each time.
      for (uint32_t length = search.minLength; length <= search.maxLength && start + length <= sequence.size(); ++length) {
        if (exactHit(index, sequence, start, length)) ++sampleHits[start * lengths + (length - search.minLength)];
      }
    }
  }
  if (found.records == 0) throw std::runtime_error("read 1 file '" + read1Path + "' holds no record");

  // The best on the sample: most hits, then the longer, then the earlier.
  std::vector<SegmentCandidate> tried;
  for (uint32_t start = 0; start < kMaxTriedBases; ++start) {
    for (uint32_t l = 0; l < lengths; ++l) {
      const uint64_t hits = sampleHits[start * lengths + l];
      if (hits > 0) tried.push_back({{static_cast<int32_t>(start), static_cast<int32_t>(search.minLength + l)}, hits});
    }
  }
  const auto better = [](const SegmentCandidate& a, const SegmentCandidate& b) {
    if (a.hits != b.hits) return a.hits > b.hits;
    if (a.barcode.length != b.barcode.length) return a.barcode.length > b.barcode.length;
    return a.barcode.start < b.barcode.start;
  };
  std::sort(tried.begin(), tried.end(), better);
  if (tried.size() > search.candidates) tried.resize(search.candidates);

  // The candidates over every record read; T's counted after the best one.
  std::vector<uint64_t> tees(kMaxTriedBases, 0);
  uint64_t bestHits = 0;
  const auto count = [&](std::string_view s) {
    for (size_t c = 0; c < tried.size(); ++c) {
      const bool hit = exactHit(index, s, static_cast<uint32_t>(tried[c].barcode.start),
                                static_cast<uint32_t>(tried[c].barcode.length));
      if (!hit) continue;
      ++found.candidates[c].hits;
      if (c == 0) {
        ++bestHits;
        for (size_t p = 0; p < std::min<size_t>(s.size(), kMaxTriedBases); ++p) tees[p] += s[p] == 'T';
      }
    }
  };
  for (const SegmentCandidate& c : tried) found.candidates.push_back({c.barcode, 0});
  for (const std::string& s : sample) count(s);
  sample.clear();
  while (found.records < search.maxRecords && file.next(sequence)) {
    ++found.records;
    found.shortestRecord = std::min<uint32_t>(found.shortestRecord, static_cast<uint32_t>(sequence.size()));
    count(sequence);
  }
  std::stable_sort(found.candidates.begin(), found.candidates.end(), better);
  if (found.candidates.empty()) return found;
  // Counted for the candidate that was first on the sample; the tag goes
  // after the one that is first now (the same unless they tie closely).
  const Segment& best = found.candidates[0].barcode;
  const uint32_t end = static_cast<uint32_t>(best.start + best.length);
  found.tag.start = static_cast<int32_t>(end);
  found.tag.length = found.shortestRecord > end ? static_cast<int32_t>(found.shortestRecord - end) : 0;
  if (bestHits > 0 && tried[0].barcode.start == best.start && tried[0].barcode.length == best.length) {
    // The first place after the barcode from which four T's follow in most hits.
    for (uint32_t p = end + 1; p + 4 <= std::min(found.shortestRecord, kMaxTriedBases); ++p) {
      bool polyT = true;
      for (uint32_t q = p; q < p + 4; ++q) polyT = polyT && double(tees[q]) >= kPolyTShare * double(bestHits);
      if (polyT) {
        found.tag.length = static_cast<int32_t>(p - end);
        found.tagToPolyT = true;
        break;
      }
    }
  }
  return found;
}
