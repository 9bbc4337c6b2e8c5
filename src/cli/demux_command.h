// `tessel demux`: one demultiplexing run from the command line.
#pragma once

// Runs `tessel demux ...`; argv[0] names the command (main passes its own
// argv + 1). Console lines of the run go to standard error, as the R run
// prints them. Returns the exit status: 0 after success or --help (help on
// standard output), 2 after a usage error (message and synopsis on standard
// error), 1 after a failed run, reported as one line "tessel: <message>" on
// standard error with no file left at the output path. A signal ends the
// process from InterruptGuard with 128 + its number.
int runDemuxCommand(int argc, char** argv);
