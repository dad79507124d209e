#include "supervisor.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "cpu_budget.h"
#include "file_loop.h"
#include "sandbox.h"
#include "termination.h"

namespace tagprobe {

namespace {

// How a worker tells why it stopped before the end, besides 0 and 1.
constexpr int kStoppedAfterOutOfMemory = 3;  // diagnosed; replace the worker
constexpr int kOutOfMemory = 4;              // not diagnosed: the allocation was elsewhere

// What the worker tells the supervisor, in memory both share: the argument it
// is on. A store costs no system call, and the last one is there to read
// however the worker ended.
struct Progress {
  std::atomic<std::int32_t> current{-1};
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// Shared memory for one Progress, unmapped with the object.
class SharedProgress {
 public:
  SharedProgress() {
    void* page = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) progress_ = new (page) Progress;
  }
  SharedProgress(const SharedProgress&) = delete;
  SharedProgress& operator=(const SharedProgress&) = delete;
  ~SharedProgress() {
    if (progress_) ::munmap(progress_, sizeof(Progress));
  }
  Progress* get() const { return progress_; }

 private:
  Progress* progress_ = nullptr;
};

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
      // Any other escaped exception is a crash like any other.
      std::abort();
    }
    std::abort();
  });
  startCpuBudget();
  // Last, once the worker has set up all it needs: from here on it can only
  // read files, write the report and make covers in the working directory.
  enterSandbox();
}

[[noreturn]] void runWorker(const char* const* paths, int first, int end, bool terminal,
                            bool errTerminal, Progress& progress) {
  limitWorker();
  Diagnostics diagnostics(std::cerr, errTerminal);
  const int next = reportToStandardOutput(paths, first, end, terminal, diagnostics, [&](int index) {
    progress.current.store(index, std::memory_order_relaxed);
    startCpuBudgetFile();
  });
  // A plain exit: this process wrote nothing through stdio before the fork,
  // so there is nothing to flush twice, and leak checkers get to run.
  std::exit(next < end ? kStoppedAfterOutOfMemory : diagnostics.exitStatus());
}

// waitpid() without giving up on signals: the status, or -1 with errno set.
int waitFor(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return 0;
    if (errno != EINTR) return -1;
  }
}

// Starts a worker on PATHS[NEXT..END); returns its pid, or -1 with errno set.
pid_t startWorker(const char* const* paths, int next, int end, bool terminal, bool errTerminal,
                  Progress& progress) {
  progress.current.store(-1, std::memory_order_relaxed);
  // No terminating signal may fall between fork() and knowing the worker.
  const TerminationBlock blocked;
  const pid_t pid = ::fork();
  if (pid == 0) {
    forwardTerminationTo(0);
    blocked.unblock();
    runWorker(paths, next, end, terminal, errTerminal, progress);
  }
  if (pid > 0) forwardTerminationTo(pid);
  return pid;
}

}  // namespace

void superviseFileLoop(const char* const* paths, int end, bool terminal, Diagnostics& diagnostics) {
  const bool errTerminal = diagnostics.escapesControls();
  const SharedProgress shared;
  int next = 0;
  while (next < end) {
    const pid_t pid =
        shared.get() ? startWorker(paths, next, end, terminal, errTerminal, *shared.get()) : -1;
    if (pid < 0) {
      // Without room for another process, the rest is reported here,
      // unprotected, rather than not at all.
      diagnostics.warn("crash isolation is off",
                       "cannot start a worker process: " + errorText(errno));
      while (next < end) next = reportToStandardOutput(paths, next, end, terminal, diagnostics);
      return;
    }
    int result = 0;
    const int waited = waitFor(pid, result);
    const int waitError = errno;
    forwardTerminationTo(0);
    if (const int sig = pendingTermination()) endBySignal(sig);
    if (waited != 0) {
      diagnostics.failed("cannot wait for the worker process", errorText(waitError));
      return;
    }

    // Trust only an index the worker could have announced.
    const int current = shared.get()->current.load(std::memory_order_relaxed);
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
