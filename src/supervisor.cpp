#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "file_loop.h"
#include "output.h"
#include "termination.h"
#include "unique_fd.h"

namespace tagprobe {

namespace {

// How a worker tells why it stopped before the end, besides 0 and 1.
constexpr int kStoppedAfterOutOfMemory = 3;  // diagnosed; replace the worker
constexpr int kOutOfMemory = 4;              // not diagnosed: the allocation was elsewhere

// The signal the per-file CPU budget ends a worker with.
constexpr int kCpuBudgetSignal = SIGPROF;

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

  // The budget's signal must end the worker, whatever the caller set.
  ::signal(kCpuBudgetSignal, SIG_DFL);
  sigset_t budget;
  sigemptyset(&budget);
  sigaddset(&budget, kCpuBudgetSignal);
  ::sigprocmask(SIG_UNBLOCK, &budget, nullptr);

  // An allocation that fails outside the library's parse ends the worker
  // quietly; the supervisor reports it, instead of the runtime's message.
  std::set_terminate([] {
    try {
      if (const std::exception_ptr current = std::current_exception()) {
        std::rethrow_exception(current);
      }
    } catch (const std::bad_alloc&) {
      ::_exit(kOutOfMemory);
    } catch (...) {
    }
    std::abort();
  });
}

// Gives the file about to be reported a fresh CPU budget.
void startCpuBudget() {
  itimerval budget = {};
  budget.it_value.tv_sec = kCpuSecondsPerFile;
  ::setitimer(ITIMER_PROF, &budget, nullptr);
}

[[noreturn]] void runWorker(const char* const* paths, int first, int end, UniqueFd progress) {
  limitWorker();
  Diagnostics diagnostics(std::cerr, ::isatty(STDERR_FILENO) != 0);
  const int next = reportToStandardOutput(paths, first, end, diagnostics, [&](int index) {
    startCpuBudget();
    const std::int32_t announced = index;
    // Nothing to do if it fails: the supervisor is gone or going.
    writeAll(progress.get(), reinterpret_cast<const char*>(&announced), sizeof announced);
  });
  // A plain exit: this process wrote nothing through stdio before the fork,
  // so there is nothing to flush twice, and leak checkers get to run.
  std::exit(next < end ? kStoppedAfterOutOfMemory : diagnostics.exitStatus());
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

// waitpid() without giving up on signals: the status, or -1 with errno set.
int waitFor(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return 0;
    if (errno != EINTR) return -1;
  }
}

// Starts a worker on PATHS[NEXT..END); returns its pid, or -1 with errno set.
pid_t startWorker(const char* const* paths, int next, int end, UniqueFd& reading) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  reading = UniqueFd(ends[0]);
  UniqueFd writing(ends[1]);
  // No terminating signal may fall between fork() and knowing the worker.
  const TerminationBlock blocked;
  const pid_t pid = ::fork();
  if (pid == 0) {
    forwardTerminationTo(0);
    blocked.unblock();
    reading.reset();
    runWorker(paths, next, end, std::move(writing));
  }
  if (pid > 0) forwardTerminationTo(pid);
  return pid;
}

}  // namespace

void superviseFileLoop(const char* const* paths, int end, Diagnostics& diagnostics) {
  int next = 0;
  while (next < end) {
    UniqueFd reading;
    const pid_t pid = startWorker(paths, next, end, reading);
    if (pid < 0) {
      // Without room for another process or pipe, the rest is reported here,
      // unprotected, rather than not at all.
      diagnostics.warn("crash isolation is off",
                       "cannot start a worker process: " + errorText(errno));
      while (next < end) next = reportToStandardOutput(paths, next, end, diagnostics);
      return;
    }
    const int current = lastAnnounced(reading.get());
    int result = 0;
    const int waited = waitFor(pid, result);
    const int waitError = errno;
    forwardTerminationTo(0);
    if (const int sig = pendingTermination()) endBySignal(sig);
    if (waited != 0) {
      diagnostics.failed("cannot wait for the worker process", errorText(waitError));
      return;
    }

    // Trust only an index the worker could have announced: a descriptor
    // that was closed at start could have made the pipe someone else's.
    const int inProgress = current >= next && current < end ? current : next;
    next = inProgress + 1;
    if (WIFEXITED(result)) {
      switch (WEXITSTATUS(result)) {
        case 0:
          return;
        case kStoppedAfterOutOfMemory:
          diagnostics.markFailed();
          continue;
        case kOutOfMemory:
          diagnostics.fileFailed(paths[inProgress], "out of memory");
          continue;
        default:
          // The worker reported its own failures; only the flag is left.
          diagnostics.markFailed();
          return;
      }
    }
    const int killedBy = WIFSIGNALED(result) ? WTERMSIG(result) : SIGKILL;
    if (killedBy == SIGPIPE) {
      // The reader went away: end as a plain filter would.
      endBySignal(SIGPIPE);
    }
    if (killedBy == kCpuBudgetSignal) {
      diagnostics.fileFailed(
          paths[inProgress],
          "gave up after " + std::to_string(kCpuSecondsPerFile) + " s of CPU time");
    } else {
      diagnostics.fileFailed(paths[inProgress], std::string("the metadata library crashed (") +
                                                    ::strsignal(killedBy) + ")");
    }
  }
}

}  // namespace tagprobe
