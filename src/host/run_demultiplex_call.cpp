// The .Call wrapper of RunDemultiplex.
//
// BEGIN_RCPP / END_RCPP give the translation R users of Rcpp packages expect:
// a std::exception becomes an R error condition whose class vector starts with
// the demangled C++ type (std::out_of_range, Rcpp::not_compatible, ...), any
// other exception an R error "c++ exception (unknown reason)", and R-level
// jumps and interrupts resume in R. The condition is raised only after the
// try block has ended, so nothing with a destructor is left in this frame when
// R unwinds past it. The run asks R after every batch of pairs whether the
// user interrupted it.
#include <Rcpp.h>
#include <R_ext/Utils.h>

#include "demux/run_demultiplex.h"
#include "demux/run_hooks.h"
#include "host/r_console.h"
#include "host/routines.h"

namespace {

void checkInterruptAtTopLevel(void*) { R_CheckUserInterrupt(); }

// Whether the user interrupted R (Ctrl-C). R_CheckUserInterrupt() jumps out
// of its caller when R has an interrupt pending; run in R_ToplevelExec, its
// jump ends there instead, so no C++ frame is jumped over. It also lets R
// process its events, as R's own long loops do.
bool userInterrupted() { return R_ToplevelExec(checkInterruptAtTopLevel, nullptr) == FALSE; }

}  // namespace

RcppExport SEXP _Tessel_RunDemultiplex(SEXP read1PathSEXP, SEXP read2PathSEXP,
                                       SEXP matrixPathSEXP, SEXP outPathSEXP,
                                       SEXP maxReadsSEXP, SEXP bcStartSEXP,
                                       SEXP bcLengthSEXP, SEXP tagStartSEXP,
                                       SEXP tagLengthSEXP,
                                       SEXP coordDivisorSEXP) {
  BEGIN_RCPP
  // Entered before any conversion and left by its destructor, also when a
  // conversion or the run throws.
  Rcpp::RNGScope rngScope;

  // Converted last argument first, so that when several arguments are bad the
  // error names the highest-numbered integer, and a string only when all the
  // integers are good. Each conversion is a statement of its own because the
  // order in which function arguments are evaluated is unspecified.
  const int coordDivisor = Rcpp::as<int>(coordDivisorSEXP);
  const int tagLength = Rcpp::as<int>(tagLengthSEXP);
  const int tagStart = Rcpp::as<int>(tagStartSEXP);
  const int bcLength = Rcpp::as<int>(bcLengthSEXP);
  const int bcStart = Rcpp::as<int>(bcStartSEXP);
  const int maxReads = Rcpp::as<int>(maxReadsSEXP);

  // Pointers to R's own bytes of each string, valid while R keeps the .Call
  // arguments alive, i.e. for the whole run; nothing is copied or re-encoded.
  const char* outPath = Rcpp::as<const char*>(outPathSEXP);
  const char* matrixPath = Rcpp::as<const char*>(matrixPathSEXP);
  const char* read2Path = Rcpp::as<const char*>(read2PathSEXP);
  const char* read1Path = Rcpp::as<const char*>(read1PathSEXP);

  // An interrupt between batches ends the run (its output file removed)
  // with R's interrupt condition, raised by END_RCPP once this frame's
  // objects are gone.
  try {
    RunDemultiplex(rConsole(), read1Path, read2Path, matrixPath, outPath,
                   maxReads, bcStart, bcLength, tagStart, tagLength,
                   coordDivisor, userInterrupted);
  } catch (const RunInterrupted&) {
    throw Rcpp::internal::InterruptedException();
  }
  END_RCPP
}
