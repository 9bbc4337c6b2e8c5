// The check that no file a run writes is one it reads or another it writes:
// by path, through symbolic links, and as hard links of one file alike. An
// output named over an input would destroy it while it is read, and two
// outputs at one place would leave only one of them.
#pragma once

#include <string>
#include <vector>

#include "demux/run_settings.h"

// One file a run writes (or reads, among the inputs): `what` names it in
// messages ("stats file").
struct RunOutput {
  std::string what;
  std::string path;
};

// The path that stands for standard output, which is no file to guard.
inline bool isStandardOutput(const std::string& path) { return path == "-"; }

// Throws std::runtime_error "<what> '<path>' is the same file as the <role>
// '<path>'" for the first output that is one of the run's read-1 or read-2
// files, its matrix, one of `otherInputs` (the index file), or an output
// listed before it. Inputs with an empty path are none. Outputs on standard
// output ("-") are skipped, and so is a character device (/dev/null) named by
// several outputs.
void refuseClashingOutputs(const RunSettings& run, const std::vector<RunOutput>& outputs,
                           const std::vector<RunOutput>& otherInputs = {});
