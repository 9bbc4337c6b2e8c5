// The run on several threads: the stages of the serial run, spread over a
// reader thread, worker threads and the calling thread. The main header of
// the program's threaded engine (src/engine/: this driver, the read-ahead
// source of threaded_source.h and the BGZF sink of bgzf_output.h), which the
// program's front end (src/cli/) drives. These two folders are the only code
// of the project that starts threads: the core (src/seqio/, src/demux/) and
// the R library's host (src/host/) run on the caller's thread alone.
//
// The reader thread fills numbered batches of pairs; the workers search the
// barcodes and format the records of whole batches, and may compress them
// into BGZF blocks; the calling thread takes the batches back in input
// order, writes their records (or blocks) to the sink, calls
// the hooks and prints every console line. A fixed number of batches
// circulates, so the memory beyond the index is bounded whatever the input
// size and however slow the sink. An error travels in its batch and is
// rethrown by the calling thread in input order, so a failing run ends with
// the serial run's message and exception type. Every thread is joined before
// runThreaded returns or throws.
#pragma once

#include <cstddef>
#include <ostream>

#include "demux/run_hooks.h"
#include "demux/run_settings.h"
#include "demux/run_summary.h"
#include "engine/tile_split.h"

// How the threads of a run are spent when a sink compresses on a pool of its
// own (BgzfOutput): on the worker stage, and on the sink's pool.
struct ThreadSplit {
  int workers;
  int compressors;
};

// The split for `threads` threads in all (at least 1 each). Deflating a
// record at the default level costs about twenty times its barcode search
// and formatting (10.5 against 0.5 microseconds of CPU per pair, profiled on
// the benchmark set at 15 threads), so one worker keeps up with some twenty
// compressing threads; one more worker comes with every 20 threads, and the
// rest go to compression, two at least: a pool of one would
// compress no faster than the writing thread alone, and the one worker of a
// two-thread run is idle most of the time. The reader, the inflating threads
// of the two inputs and the calling thread are not counted: each does one
// serial part of the run and is bounded by it, not by the thread count.
ThreadSplit splitThreads(int threads);

struct ThreadedRunOptions {
  int workers = 1;
  // Batches that circulate at once; 0 for twice the workers plus two, or,
  // when the workers compress, the workers plus four (a compressed batch
  // takes a worker some 40 ms, so a few batches read ahead keep every
  // worker busy, and each batch held costs about 2 MB).
  size_t batchesInFlight = 0;
  // 0-9: each worker compresses its batches' records into complete BGZF
  // blocks at this level, with a compressor it keeps (BgzfBlockCompressor),
  // and the sink is given those blocks in input order (BgzfBlockFile writes
  // them as they are); the sink never sees the records. -1: the sink is
  // given the records.
  int compressLevel = -1;
  // When given (and outliving the run), the records are split by tile: the
  // workers sort each batch's records into the tiles (by the batch's hit
  // positions, which the run must collect), compressing each tile's part
  // when compressLevel asks it, and the sink opened for the run must be a
  // TiledSink of split->count tiles, given each tile's bytes in input order.
  const TileSplit* split = nullptr;
};

// Runs `settings` as runSerial() does, with the same console lines, the same
// records in the same order (each batch's records in one write()) and the
// same first error, on options.workers worker threads and one reader thread.
// When hooks.cancel is set, stops within a few tens of milliseconds (after
// the batch each thread is on) and throws RunInterrupted.
RunSummary runThreaded(std::ostream& console, const RunSettings& settings,
                       const SinkFactory& openSink, const RunHooks& hooks,
                       const ThreadedRunOptions& options);
