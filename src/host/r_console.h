// The stream that carries the library's console text to R.
#pragma once

#include <ostream>

// R's console as an unbuffered stream: every insertion goes to Rprintf at
// once and every flush to R_FlushConsole. It lives from library load to
// unload and is the run's console stream throughout.
std::ostream& rConsole();
