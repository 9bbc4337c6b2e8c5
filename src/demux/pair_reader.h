// The reader stage of a run: reads read 1 and read 2 in step, lane after
// lane, into batches of pairs.
//
// Used by one thread at a time: the thread that fills batches may differ from
// the one that made the reader, when a thread start or join lies between.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "demux/input_file.h"
#include "demux/pair_batch.h"
#include "demux/run_settings.h"
#include "demux/skipped_bytes.h"

// Takes an input file's source and returns the one its reader reads from.
using SourceWrapper = InputFile::SourceWrapper;

class PairReader {
 public:
  // Opens every lane: the read-1 files in order, then the read-2 files, each
  // source put through `wrap` when given. Throws as InputFile's constructor
  // for the first that cannot be opened, and std::runtime_error when either
  // list is empty.
  explicit PairReader(const RunSettings& settings, const SourceWrapper& wrap = nullptr);
  PairReader(const PairReader&) = delete;
  PairReader& operator=(const PairReader&) = delete;

  // Creates the readers of the first lanes (read 1's, then read 2's).
  // Throws std::bad_alloc.
  void start();

  // Whether the pairs stored keep read 1's qualities too (by default not).
  void keepRead1Quality(bool keep) { keepRead1Quality_ = keep; }

  // Appends pairs to `batch` until it holds `maxPairs` pairs or `maxBytes`
  // bytes of text (at least one pair either way), the pairs end, or `stop`
  // (when given) is set. The pairs end when maxReads pairs were read, or when
  // read 1 has no further record; then read 2 is looked at once more, and a
  // damaged end of read 2 is an error too (with RunSettings::pairByLane, a
  // further record of read 2 as well, in every lane). An error is stored in the batch
  // after the pairs read before it, never thrown. When the pairs ended or an
  // error was met, the batch is marked the last and finished() is true.
  void fill(PairBatch& batch, size_t maxPairs, size_t maxBytes,
            const std::atomic<bool>* stop = nullptr);
  bool finished() const { return finished_; }
  int64_t pairsRead() const { return pairsRead_; }

  // Bytes of the input files consumed so far (compressed, for gzip files),
  // of both reads and of read 1's files alone; the size of read 1's files.
  uint64_t inputBytes() const;
  uint64_t read1Bytes() const;
  uint64_t read1Size() const;

  // Every input file whose reader passed over bytes outside records so far,
  // read 1's files first, in lane order.
  std::vector<SkippedBytes> skippedBytes() const;

  // Destroys the readers (read 1's, then read 2's), then closes the files in
  // the same order.
  void close();

 private:
  // One list of lanes read as one input.
  struct Lanes {
    std::vector<std::unique_ptr<InputFile>> files;
    size_t current = 0;
    int64_t recordsInCurrent = 0;  // records read from files[current]
    uint64_t finishedBytes = 0;    // consumed of the files left behind
    // Per file: the record that first followed skipped bytes, 0 for none
    // yet; and whether they came after the file's last record.
    std::vector<int64_t> firstSkip;
    std::vector<bool> skipAtEnd;

    uint64_t bytesConsumed() const;
  };

  // Reads the next record of `lanes` into its current file, moving on to the
  // next file at the end of one. Returns false after the last file's end.
  bool next(Lanes& lanes);
  // Reads the next record of the lane's current file; false at its end.
  bool nextInFile(Lanes& lanes);
  // Releases the current file and starts the next; false after the last.
  bool advance(Lanes& lanes);
  // Reads the next pair lane by lane (RunSettings::pairByLane); false once
  // the last lane of both reads ended. Throws for a read 2 that ends before
  // or after its lane's read 1.
  bool nextPairByLane();
  // The error of read 2 having no record to pair with read 1's.
  [[noreturn]] void failShortRead2();
  // The program's checks of a pair just read (see RunSettings); throw the
  // error naming the file and the record.
  void checkPair() const;
  // Reads one pair into `batch`, or sets finished_ when read 1 has ended.
  // Throws the first error of either read (read 2 ending before read 1
  // included); a read 2 without quality line only gets its error stored with
  // the pair, for the worker to raise if the pair is written.
  void readPair(PairBatch& batch);

  Lanes read1_;
  Lanes read2_;
  int64_t maxReads_;
  Segment barcode_, tag_;
  bool checkMateNames_, requireWholeSegments_, requireRead2Fastq_, pairByLane_;
  bool keepRead1Quality_ = false;
  int64_t pairsRead_ = 0;
  bool finished_ = false;
};
