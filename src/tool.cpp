#include "tool.h"

#include <unistd.h>

#include <iostream>

#include "diagnostics.h"
#include "file_loop.h"
#include "output.h"

namespace tagprobe {

int runTool(int argc, char** argv) {
  FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  Diagnostics diagnostics(std::cerr);

  int status = runFileLoop(argv + 1, argc - 1, out, diagnostics);
  out.flush();
  if (buffer.error() != 0) {
    diagnostics.failed("write error", errorText(buffer.error()));
    status = 1;
  }
  return status;
}

}  // namespace tagprobe
