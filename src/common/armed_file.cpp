#include "common/armed_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tagprobe {

namespace {

// The name is complete before the flag is set, and the flag is cleared
// before the name changes again.
volatile sig_atomic_t cleanupArmed = 0;
int cleanupDir = AT_FDCWD;
char cleanupName[256];

}  // namespace

void armCleanup(int dirFd, const char* name) {
  cleanupArmed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  cleanupDir = dirFd;
  std::strncpy(cleanupName, name, sizeof cleanupName - 1);
  cleanupName[sizeof cleanupName - 1] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  cleanupArmed = 1;
}

void disarmCleanup() { cleanupArmed = 0; }

void removeArmedFile() {
  if (cleanupArmed) ::unlinkat(cleanupDir, cleanupName, 0);
}

}  // namespace tagprobe
