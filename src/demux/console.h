// The stream every console line of a run goes to.
//
// Each build supplies defaultConsoleStream(): programs and tests without R
// link console_default.cpp (std::cout); the R library links the host's
// definition instead (R's console), so it never references std::cout.
#pragma once

#include <ostream>

// The stream set by setConsoleStream(), else defaultConsoleStream().
std::ostream& consoleStream();
// Makes `stream` the console stream; it must outlive every later run.
void setConsoleStream(std::ostream& stream);
// The console stream of this build when none was set: std::cout outside R,
// R's console in the R library. Defined once per build, outside this file.
std::ostream& defaultConsoleStream();
