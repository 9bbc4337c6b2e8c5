/*
 * Turns the parsed options into a plan: the tile split, the records output, the side outputs asked
 * for and the settings they need. planRun only builds objects, and refuseUnwritableOutputs then
 * checks the plan's paths. Both checks and limits work from outputs(), so a new output has to
 * appear in its files() to be covered.
 */
#include "run/run_plan.h"

#include <stdexcept>

#include "cli/output_guard.h"
#include "cli/standard_descriptors.h"
#include "run/cell_list_output.h"
#include "run/chip_counts_output.h"
#include "run/stats_output.h"

std::vector<NamedFile> RunPlan::outputs() const {
  std::vector<NamedFile> files = records->files();
  for (const auto& side : sideOutputs) {
    for (const NamedFile& file : side->files()) files.push_back(file);
  }
  return files;
}

std::vector<NamedFile> RunPlan::mappedInputs() const {
  // A path is empty here when its option was not given.
  return {{"index file", options.indexPath}, {"cell-counts file", options.cellCountsPath}};
}

std::unique_ptr<RunPlan> planRun(const DemuxOptions& o) {
  // The records output keeps a reference to `o`, so the options must outlive the plan. The plan
  // sits on the heap because the cell lists refer to its split, whose address must not change.
  auto plan = std::unique_ptr<RunPlan>(new RunPlan{o, o.run, TileSplit(), std::make_unique<RecordOutput>(o), {}, {}});
  // An unsplit run counts as one tile.
  plan->split.count = o.tiles == 0 ? 1 : o.tiles;
  plan->split.divisor = static_cast<uint32_t>(o.run.coordDivisor);
  if (!o.statsPath.empty()) plan->sideOutputs.push_back(std::make_unique<StatsOutput>(o.statsPath));
  if (!o.chipCountsPath.empty()) {
    plan->sideOutputs.push_back(std::make_unique<ChipCountsOutput>(o.chipCountsPath, o.binSize));
  }
  if (!o.barcodesPath.empty()) {
    plan->sideOutputs.push_back(std::make_unique<CellListOutput>(o.barcodesPath, o.tiles, plan->split,
                                                                 o.run.barcode.length, o.run.coordDivisor));
  } else {
    // Leaves the key in the stats as null, so the record has it whether or not the list was asked
    // for.
    plan->absentStats.push_back("barcodes");
  }
  // A run split by tile sorts its records by their positions.
  plan->settings.collectHitPositions = o.tiles > 0;
  // Comes after the assignment above, which would otherwise undo a side output's request for hit
  // positions in a run without tiles.
  for (const auto& side : plan->sideOutputs) side->needs(plan->settings);
  return plan;
}

void refuseUnwritableOutputs(const RunPlan& plan) {
  // An output to standard output started closed would go to /dev/null.
  for (const NamedFile& output : plan.outputs()) {
    if (isStandardOutput(output.path) && standardOutputWasClosed()) {
      throw std::runtime_error("cannot write " + output.what +
                               " to standard output: standard output is closed (give a file, or leave "
                               "standard output open)");
    }
  }
  // The index file and the cell-counts file are mapped during the run.
  refuseClashingOutputs(plan.settings, plan.outputs(), plan.mappedInputs());
}
