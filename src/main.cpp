#include "command/tool.h"
#include "helpers/helper_main.h"

int main(int argc, char** argv) {
  // The opener and the zygotes are this binary too, started afresh.
  tagprobe::runIfHelper(argc, argv);
  return tagprobe::runTool(argc, argv);
}
