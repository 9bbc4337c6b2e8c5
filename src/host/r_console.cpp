#include "host/r_console.h"

#include <Rcpp.h>

#include "demux/console.h"

namespace {

// Built during the library's static initialisation, before R calls
// R_init_Tessel, and destroyed when R unloads the library.
Rcpp::Rostream<true> rConsoleStream;

}  // namespace

std::ostream& rConsole() { return rConsoleStream; }

// R's console is the core's console stream in the R library, from load to
// unload, whichever entry point starts a run, so R's sink() and
// capture.output() see the text. The library leaves out the core's standard
// output fallback (demux/console_default.cpp) and never references std::cout.
std::ostream& defaultConsoleStream() { return rConsoleStream; }
