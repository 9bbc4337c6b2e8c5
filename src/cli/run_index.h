// The index phase of the program's runs: the index built on the run's
// threads from the matrix, or an index file mapped (and, when the matrix is
// given too, checked to be the matrix's). The console lines are the phase's
// own in both cases. `tessel demux` runs it through its chip source
// (run/chip_source.h), `tessel cell-counts` through this.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "demux/index_phase.h"
#include "demux/part_runner.h"

// With an empty `indexPath`: loadBarcodeMatrix(console, matrixPath,
// runParts). Otherwise maps and checks the index file (IndexFile::open), and
// with a non-empty `matrixPath` reads that matrix's cells and refuses an
// index built from another matrix; then prints the dimensions line (from the
// index file's header), "building map..." and "done!". Throws
// std::runtime_error naming the file at fault.
std::unique_ptr<BarcodeMatrix> loadRunIndex(std::ostream& console, const std::string& matrixPath,
                                            const std::string& indexPath, const PartRunner& runParts);
