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
#include "unique_fd.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAGPROBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAGPROBE_ASAN 1
#endif
#endif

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
#ifndef TAGPROBE_ASAN
  // AddressSanitizer reserves terabytes of shadow memory up front.
  const rlimit memory{kWorkerMemoryLimit, kWorkerMemoryLimit};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
}

[[noreturn]] void runWorker(const char* const* paths, int first, int count, UniqueFd progress) {
  limitWorker();
  const int status = reportToStandardOutput(paths, first, count, [&](int index) {
    const std::int32_t announced = index;
    // Nothing to do if it fails: the supervisor is gone or going.
    writeAll(progress.get(), reinterpret_cast<const char*>(&announced), sizeof announced);
  });
  // A plain exit: this process wrote nothing through stdio before the fork,
  // so there is nothing to flush twice, and leak checkers get to run.
  std::exit(status);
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

int superviseFileLoop(const char* const* paths, int count) {
  Diagnostics diagnostics(std::cerr);
  int status = 0;
  int next = 0;
  // Without room for another process or pipe, the rest is reported here,
  // unprotected, rather than not at all.
  const auto reportRestHere = [&] {
    const int rest = reportToStandardOutput(paths, next, count);
    return rest != 0 ? rest : status;
  };
  while (next < count) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return reportRestHere();
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return reportRestHere();
    if (pid == 0) {
      reading.reset();
      runWorker(paths, next, count, std::move(writing));
    }
    writing.reset();
    const int current = lastAnnounced(reading.get());
    const int result = waitFor(pid);

    if (WIFEXITED(result)) return WEXITSTATUS(result) != 0 ? 1 : status;
    const int killedBy = WIFSIGNALED(result) ? WTERMSIG(result) : SIGKILL;
    if (killedBy == SIGPIPE) {
      // The reader went away: end as a plain filter would.
      ::signal(SIGPIPE, SIG_DFL);
      ::raise(SIGPIPE);
      return 1;
    }
    // Trust only an index the worker could have announced: with standard
    // error closed at start, the pipe may have taken its descriptor.
    const int crashed = current >= next && current < count ? current : next;
    diagnostics.fileFailed(paths[crashed], std::string("the metadata library crashed (") +
                                               ::strsignal(killedBy) + ")");
    status = 1;
    next = crashed + 1;
  }
  return status;
}

}  // namespace tagprobe
