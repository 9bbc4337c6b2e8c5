#include "demux/run_demultiplex.h"

#include <memory>

#include "demux/console.h"
#include "demux/output_file.h"
#include "demux/run_settings.h"
#include "demux/serial_run.h"

void RunDemultiplex(std::ostream& console, const char* read1Path, const char* read2Path,
                    const char* matrixPath, const char* outPath, int maxReads, int bcStart,
                    int bcLength, int tagStart, int tagLength, int coordDivisor) {
  const RunSettings settings = RunSettings::singleLane(read1Path, read2Path, matrixPath, outPath,
                                                      maxReads, {bcStart, bcLength},
                                                      {tagStart, tagLength}, coordDivisor);
  runSerial(console, settings, [&] { return std::make_unique<OutputFile>(outPath); });
}

void RunDemultiplex(const char* read1Path, const char* read2Path, const char* matrixPath,
                    const char* outPath, int maxReads, int bcStart, int bcLength, int tagStart,
                    int tagLength, int coordDivisor) {
  RunDemultiplex(consoleStream(), read1Path, read2Path, matrixPath, outPath, maxReads, bcStart,
                 bcLength, tagStart, tagLength, coordDivisor);
}
