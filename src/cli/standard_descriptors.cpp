#include "cli/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

bool outputClosed = false;

}  // namespace

void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Descriptors below fd are open, so open() returns fd itself.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool standardOutputWasClosed() { return outputClosed; }
