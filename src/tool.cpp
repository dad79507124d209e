#include "tool.h"

#include "supervisor.h"

namespace tagprobe {

int runTool(int argc, char** argv) { return superviseFileLoop(argv + 1, argc - 1); }

}  // namespace tagprobe
