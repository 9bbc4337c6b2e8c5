// `tessel make-matrix`: a chip's table of barcodes and positions (TSV or
// CSV, plain or gzip) to the barcode-position matrix that runs read.
#pragma once

// Runs `tessel make-matrix ...`; argv[0] names the command. Returns the exit
// status: 0 after success or --help, 2 after a usage error, 1 after a
// failure ("tessel: <message>" on standard error naming the table and, for a
// row, its line; no file left at the output path).
int runMakeMatrixCommand(int argc, char** argv);
