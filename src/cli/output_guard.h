// The files of a `tessel demux` run checked against each other before any is
// opened (see demux/file_clash.h): no input is given twice, no output is an
// input or another output.
#pragma once

#include <string>
#include <vector>

#include "demux/file_clash.h"
#include "demux/run_settings.h"

// One file a run writes (or reads, among the inputs): `what` names it in
// messages ("stats file").
using RunOutput = NamedFile;

// Throws std::runtime_error, first for a read file given twice (listed
// twice, or read 1 as read 2: refuseRepeatedInputs), then "<what> '<path>'
// is the same file as the <role> '<path>'" for the first output that is one
// of the run's read-1 or read-2 files, its matrix, one of `otherInputs` (the
// index file), or an output listed before it, in the planned-files scope:
// new files compared by place, outputs on standard output ("-") skipped, a
// character device (/dev/null) allowed to several outputs.
void refuseClashingOutputs(const RunSettings& run, const std::vector<RunOutput>& outputs,
                           const std::vector<RunOutput>& otherInputs = {});
