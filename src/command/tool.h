// The whole run of the command, as main hands it over.
#pragma once

namespace tagprobe {

// Reports every argument after the program name to standard output, with
// diagnostics on standard error, and returns the exit status.
int runTool(int argc, char** argv);

}  // namespace tagprobe
