// The .Call entry points of the Tessel library, as registered with R.
#pragma once

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {

// Runs one demultiplexing: four path strings, then maxReads, bcStart,
// bcLength, tagStart, tagLength and coordDivisor. Returns NULL; every failure
// leaves as an R error.
SEXP _Tessel_RunDemultiplex(SEXP read1Path, SEXP read2Path, SEXP matrixPath,
                            SEXP outPath, SEXP maxReads, SEXP bcStart,
                            SEXP bcLength, SEXP tagStart, SEXP tagLength,
                            SEXP coordDivisor);

// Runs the built-in C++ checks through testthat's Catch runner; `useXml` is a
// logical selecting Catch's XML reporter. Returns TRUE when no check failed.
SEXP run_testthat_tests(SEXP useXml);
}
