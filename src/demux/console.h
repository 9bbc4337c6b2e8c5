// The stream every console line of a run goes to.
//
// Outside R it is std::cout. The R host replaces it, while the library is
// loaded, with a stream that hands each insertion to R's console.
#pragma once

#include <ostream>

std::ostream& consoleStream();
void setConsoleStream(std::ostream& stream);
