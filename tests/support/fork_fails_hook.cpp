// A library preloaded into the tool by the tests, never shipped: fork() fails
// as it does when the user may start no more processes, which binds root too.
#include <unistd.h>

#include <cerrno>

extern "C" pid_t fork() {
  errno = EAGAIN;
  return -1;
}
