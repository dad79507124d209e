// The process limit a reader per file is measured against: for every file
// named, a process forked and reaped, which reads nothing and exits at once.
// The forks come from as many parents as the tool has zygotes at -j 0, each
// keeping its share of the CPUs busy with children, and nothing else runs:
// no reading, no sandbox, no output. No reader that gives every file a fresh
// process goes below it on this machine.
// Usage: process_limit FILE...
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "cpu_count.h"

namespace {

// As many parents as the tool's zygotes: one for every four CPUs, four at
// most.
constexpr unsigned kMostParents = 4;
constexpr unsigned kCpusPerParent = 4;

// Forks COUNT children, at most ALIVE at once, and reaps them all; false when
// a fork failed.
bool forkChildren(long count, long alive) {
  long running = 0;
  for (long made = 0; made < count; ++made) {
    if (running == alive) {
      if (::wait(nullptr) < 0) return false;
      --running;
    }
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(0);
    ++running;
  }
  while (running > 0 && ::wait(nullptr) > 0) --running;
  return true;
}

}  // namespace

int main(int argc, char** /*argv*/) {
  const long files = argc - 1;
  const unsigned cpus = bench::cpuCount();
  const long parents = std::clamp((cpus + kCpusPerParent - 1) / kCpusPerParent, 1U, kMostParents);
  const long alive = std::max(1L, static_cast<long>(cpus) / parents);
  for (long p = 0; p < parents; ++p) {
    const long share = files / parents + (p < files % parents ? 1 : 0);
    const pid_t parent = ::fork();
    if (parent < 0) return 1;
    if (parent == 0) ::_exit(forkChildren(share, alive) ? 0 : 1);
  }
  bool failed = false;
  int status = 0;
  while (::wait(&status) > 0) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  return failed ? 1 : 0;
}
