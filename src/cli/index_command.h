// `tessel index`: a chip's index built once, on every thread, and written as
// an index file that `tessel demux --index` maps.
#pragma once

// Runs `tessel index ...`; argv[0] names the command. Returns the exit
// status: 0 after success or --help, 2 after a usage error, 1 after a
// failure ("tessel: <message>" on standard error, no file left at the output
// path). A signal ends the process from InterruptGuard with 128 + its number.
int runIndexCommand(int argc, char** argv);
