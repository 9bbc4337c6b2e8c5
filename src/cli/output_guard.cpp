/*
 * Gathers the run's inputs under the names that messages give them, then has them compared with
 * each other and with the outputs.
 */
#include "cli/output_guard.h"

void refuseClashingOutputs(const RunSettings& run, const std::vector<RunOutput>& outputs,
                           const std::vector<RunOutput>& otherInputs) {
  std::vector<NamedFile> inputs;
  for (const std::string& path : run.read1Paths) inputs.push_back({"read 1 file", path});
  for (const std::string& path : run.read2Paths) inputs.push_back({"read 2 file", path});
  // Called while the list holds the read files alone.
  refuseRepeatedInputs(inputs);
  inputs.push_back({"barcode-position matrix", run.matrixPath});
  inputs.insert(inputs.end(), otherInputs.begin(), otherInputs.end());
  refuseClashingFiles(inputs, outputs, ClashScope::PlannedFiles);
}
