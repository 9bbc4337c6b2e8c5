/*
 * Wraps a chip source that lasts only for this call; the index it loads passes to the caller.
 */
#include "cli/run_index.h"

#include "run/chip_source.h"

std::unique_ptr<BarcodeMatrix> loadRunIndex(std::ostream& console, const std::string& matrixPath,
                                            const std::string& indexPath, const PartRunner& runParts) {
  ChipSource chip(matrixPath, indexPath, runParts);
  return chip.loadIndex(console, runParts);
}
