// `tessel chip-counts`: the chip counts of an existing output file.
#pragma once

// Runs `tessel chip-counts --in OUTPUT --out FILE [--matrix FILE]
// [--bin-size B]`. argv[0] names the command (main passes its own argv + 1).
// Reads the ":x<X>:y<Y>" at the end of every header of OUTPUT (a tagged
// FASTQ file, gzip or plain) and writes the counts per bin of B x B cells
// (default 50) as ChipCounts::write() does. The extents come from the
// matrix's dataset when --matrix is given (a cell outside them is an error),
// else from the largest coordinates seen plus one.
// Returns the exit status: 0 after success or --help (help on standard
// output, which is then closed), 2 after a usage error (message and synopsis
// on standard error), 1 after a failure, reported as one line
// "tessel: <message>" on standard error with no file left at the --out path.
// Prints nothing else.
int runChipCountsCommand(int argc, char** argv);

// The command's usage line, for its usage errors.
const char* chipCountsSynopsis();
