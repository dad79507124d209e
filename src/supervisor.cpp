#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "diagnostics.h"
#include "file_loop.h"
#include "output.h"
#include "unique_fd.h"

namespace tagprobe {

namespace {

void limitWorker() {
  // The worker must not outlive a supervisor that was killed.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);

  // A crash is expected and reported; a core file per hostile file is not.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef TAGPROBE_SANITIZED
  // AddressSanitizer reserves terabytes of shadow memory up front.
  const rlimit memory{kWorkerMemoryLimit, kWorkerMemoryLimit};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
}

[[noreturn]] void runWorker(const char* const* paths, int first, int end, UniqueFd progress) {
  limitWorker();
  Diagnostics diagnostics(std::cerr);
  reportToStandardOutput(paths, first, end, diagnostics, [&](int index) {
    const std::int32_t announced = index;
    // Nothing to do if it fails: the supervisor is gone or going.
    writeAll(progress.get(), reinterpret_cast<const char*>(&announced), sizeof announced);
  });
  // A plain exit: this process wrote nothing through stdio before the fork,
  // so there is nothing to flush twice, and leak checkers get to run.
  std::exit(diagnostics.exitStatus());
}

// Reads the worker's announcements until it closes the pipe; returns the last
// index announced, or -1 when there was none.
int lastAnnounced(int fd) {
  int last = -1;
  std::int32_t batch[1024];
  std::size_t carried = 0;
  for (;;) {
    char* const into = reinterpret_cast<char*>(batch) + carried;
    const ssize_t got = ::read(fd, into, sizeof batch - carried);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return last;
    const std::size_t bytes = carried + static_cast<std::size_t>(got);
    const std::size_t whole = bytes / sizeof(std::int32_t);
    if (whole > 0) last = batch[whole - 1];
    carried = bytes % sizeof(std::int32_t);
    std::memmove(batch, reinterpret_cast<char*>(batch) + whole * sizeof(std::int32_t), carried);
  }
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

void superviseFileLoop(const char* const* paths, int end, Diagnostics& diagnostics) {
  int next = 0;
  while (next < end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) break;
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      reading.reset();
      runWorker(paths, next, end, std::move(writing));
    }
    writing.reset();
    const int current = lastAnnounced(reading.get());
    const int result = waitFor(pid);

    if (WIFEXITED(result)) {
      // The worker reported its own failures; only the flag is left to carry.
      if (WEXITSTATUS(result) != 0) diagnostics.markFailed();
      return;
    }
    const int killedBy = WIFSIGNALED(result) ? WTERMSIG(result) : SIGKILL;
    if (killedBy == SIGPIPE) {
      // The reader went away: end as a plain filter would.
      ::signal(SIGPIPE, SIG_DFL);
      ::raise(SIGPIPE);
      diagnostics.markFailed();
      return;
    }
    // Trust only an index the worker could have announced: with standard
    // error closed at start, the pipe may have taken its descriptor.
    const int crashed = current >= next && current < end ? current : next;
    diagnostics.fileFailed(paths[crashed], std::string("the metadata library crashed (") +
                                               ::strsignal(killedBy) + ")");
    next = crashed + 1;
  }
  // Without room for another process or pipe, the rest is reported here,
  // unprotected, rather than not at all.
  if (next < end) reportToStandardOutput(paths, next, end, diagnostics);
}

}  // namespace tagprobe
