// `tessel cell-counts`: the exact reads per chip cell of a sample's read 1,
// counted once for the posterior correction rule and written as a
// cell-counts file that every `tessel demux --cell-counts` job of the sample
// maps; or several such files (of a sample's chunks) added up into one.
#pragma once

// Runs `tessel cell-counts ...`; argv[0] names the command. Returns the exit
// status: 0 after success or --help, 2 after a usage error, 1 after a
// failure ("tessel: <message>" on standard error, no file left at the output
// path). A signal ends the process from InterruptGuard with 128 + its number.
int runCellCountsCommand(int argc, char** argv);
