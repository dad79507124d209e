#include "command/process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tagprobe {

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    // open() takes the lowest free number, which is FD itself; anything
    // else means /dev/null is missing, and nothing better can be done.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void setSignalDispositions() {
  ::signal(SIGCHLD, SIG_DFL);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tagprobe
