// One demultiplexing run: paired reads in, position-tagged gzip FASTQ out.
#pragma once

#include <functional>
#include <ostream>

// Reads read1Path and read2Path in step, looks each read-1 barcode segment up
// in the barcode-position matrix of matrixPath (exactly, then with one bit
// inverted), and writes every read 2 whose barcode was found to outPath as a
// tagged gzip FASTQ record. Progress lines and the report go to `console`.
// Every failure is thrown as a std::exception with a message naming the file.
void RunDemultiplex(std::ostream& console, const char* read1Path,
                    const char* read2Path, const char* matrixPath,
                    const char* outPath, int maxReads, int bcStart,
                    int bcLength, int tagStart, int tagLength,
                    int coordDivisor);

// The same run, asking `interrupted` after every batch of pairs whether the
// caller was interrupted (the host asks R); when it says so, the run stops,
// leaves no output file and throws RunInterrupted (demux/run_hooks.h). The
// console text and the output of a run it lets finish are the run's above.
void RunDemultiplex(std::ostream& console, const char* read1Path,
                    const char* read2Path, const char* matrixPath,
                    const char* outPath, int maxReads, int bcStart,
                    int bcLength, int tagStart, int tagLength,
                    int coordDivisor, const std::function<bool()>& interrupted);

// The same run, printing on consoleStream().
void RunDemultiplex(const char* read1Path, const char* read2Path,
                    const char* matrixPath, const char* outPath, int maxReads,
                    int bcStart, int bcLength, int tagStart, int tagLength,
                    int coordDivisor);
