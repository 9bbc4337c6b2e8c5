/*
 * Keeps one replaceable stream pointer; while it is null, the build's default serves.
 */
#include "demux/console.h"

namespace {
std::ostream* currentConsole = nullptr;
}

std::ostream& consoleStream() {
  return currentConsole != nullptr ? *currentConsole : defaultConsoleStream();
}

void setConsoleStream(std::ostream& stream) { currentConsole = &stream; }
