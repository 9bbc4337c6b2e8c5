#include "demux/console.h"

#include <iostream>

namespace {
std::ostream* currentConsole = nullptr;
}

std::ostream& consoleStream() {
  return currentConsole != nullptr ? *currentConsole : std::cout;
}

void setConsoleStream(std::ostream& stream) { currentConsole = &stream; }
