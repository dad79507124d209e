/*
 * Hands the arguments to runTool() and exits with its result.
 */
#include "command/tool.h"

int main(int argc, char** argv) { return tagprobe::runTool(argc, argv); }
