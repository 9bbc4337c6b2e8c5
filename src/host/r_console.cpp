#include "host/r_console.h"

#include <Rcpp.h>

#include "demux/console.h"

namespace {

// Built during the library's static initialisation, before R calls
// R_init_Tessel, and destroyed when R unloads the library.
Rcpp::Rostream<true> rConsoleStream;

// Makes R's console the default console stream of the core as soon as the
// library is loaded, so every run prints through R (and R's sink() and
// capture.output() see the text), whichever entry point starts it.
struct ConsoleInstaller {
  ConsoleInstaller() { setConsoleStream(rConsoleStream); }
} consoleInstaller;

}  // namespace

std::ostream& rConsole() { return rConsoleStream; }
