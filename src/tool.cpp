#include "tool.h"

#include <unistd.h>

#include <iostream>

#include "diagnostics.h"
#include "process_setup.h"
#include "supervisor.h"
#include "termination.h"

namespace tagprobe {

int runTool(int argc, char** argv) {
  openStandardDescriptors();
  setSignalDispositions();
  handleTerminationSignals();
  // Whether each stream is a terminal is decided once, here, for the run.
  Diagnostics diagnostics(std::cerr, ::isatty(STDERR_FILENO) != 0);
  superviseFileLoop(argv + 1, argc - 1, ::isatty(STDOUT_FILENO) != 0, diagnostics);
  return diagnostics.exitStatus();
}

}  // namespace tagprobe
