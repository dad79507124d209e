#include "tool.h"

#include <iostream>

#include "diagnostics.h"
#include "supervisor.h"

namespace tagprobe {

int runTool(int argc, char** argv) {
  Diagnostics diagnostics(std::cerr);
  superviseFileLoop(argv + 1, argc - 1, diagnostics);
  return diagnostics.exitStatus();
}

}  // namespace tagprobe
