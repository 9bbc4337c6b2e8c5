// The console of builds without R: standard output. The R library leaves
// this file out of its sources and defines defaultConsoleStream() in the
// host instead (see src/Makevars).
#include <iostream>

#include "demux/console.h"

std::ostream& defaultConsoleStream() { return std::cout; }
