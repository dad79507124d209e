#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "budgets.h"
#include "file_loop.h"
#include "file_report.h"
#include "input_files.h"
#include "output.h"
#include "sandbox.h"
#include "termination.h"
#include "unique_fd.h"
#include "worker.h"
#include "worker_record.h"

namespace tagprobe {

namespace {

// How long a worker that was passed a terminating signal has to end by it.
constexpr Nanoseconds kTerminationGrace = std::chrono::milliseconds(1500);

// How long a killed worker is waited for before the run goes on without
// reaping it: one stuck in a dead share may take its time to die.
constexpr Nanoseconds kReapWait = std::chrono::seconds(1);

Nanoseconds monotonicNow() {
  timespec now = {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
}

int millisecondsUntil(Nanoseconds deadline) {
  const Nanoseconds left = deadline - monotonicNow();
  if (left <= Nanoseconds(0)) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
}

class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { retire(); }

  // Starts a worker on PATHS[NEXT..END); false with errno set when none can
  // start.
  bool start(const char* const* paths, int next, int end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    // No terminating signal may fall between fork() and knowing the worker.
    const TerminationBlock blocked;
    pid_ = ::fork();
    if (pid_ == 0) {
      forwardTerminationTo(0);
      blocked.unblock();
      reading.reset();
      runWorker(paths, next, end, writing.release());
    }
    if (pid_ < 0) return false;
    forwardTerminationTo(pid_);
    channel_ = std::move(reading);
    hasCpuClock_ = ::clock_getcpuclockid(pid_, &cpuClock_) == 0;
    return true;
  }

  int channel() const { return channel_.get(); }

  // The worker's CPU time so far; zero once it cannot be read.
  Nanoseconds cpuTime() const {
    timespec used = {};
    if (!hasCpuClock_ || ::clock_gettime(cpuClock_, &used) != 0) return Nanoseconds(0);
    return std::chrono::seconds(used.tv_sec) + Nanoseconds(used.tv_nsec);
  }

  // Kills the worker (it has nothing more to say, and one that closed its
  // channel must not live on) and reaps it. Its wait status, or -1 when it
  // did not die within kReapWait: the run goes on and leaves it to be reaped
  // by whoever inherits it. A worker that had ended already keeps its own
  // status.
  int retire() {
    if (pid_ <= 0) return -1;
    const pid_t pid = pid_;
    pid_ = -1;
    channel_.reset();
    forwardTerminationTo(0);
    ::kill(pid, SIGKILL);
    const Nanoseconds deadline = monotonicNow() + kReapWait;
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) return status;
      if (got < 0 && errno != EINTR) return -1;
      if (monotonicNow() >= deadline) return -1;
      const timespec pause{0, 5'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }

 private:
  pid_t pid_ = -1;
  UniqueFd channel_;
  clockid_t cpuClock_ = {};
  bool hasCpuClock_ = false;
};

// Lets a worker that was passed SIG end within the grace, kills it when it
// does not, and ends this process by SIG.
[[noreturn]] void endRun(Worker& worker, int sig, std::ostream& out) {
  const Nanoseconds deadline = monotonicNow() + kTerminationGrace;
  char ignored[4096];
  for (;;) {
    pollfd channel = {worker.channel(), POLLIN, 0};
    const int ready = ::poll(&channel, 1, millisecondsUntil(deadline));
    if (ready == 0 || monotonicNow() >= deadline) break;
    if (ready > 0 && ::read(worker.channel(), ignored, sizeof ignored) == 0) break;
  }
  worker.retire();
  out.flush();
  endBySignal(sig);
}

// Why the worker's ending, with wait STATUS (-1 when unknown), cost the file
// in progress its report.
std::string whyEnded(int status) {
  if (status >= 0 && WIFSIGNALED(status)) {
    return std::string("the metadata library crashed (") + ::strsignal(WTERMSIG(status)) + ")";
  }
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == kWorkerOutOfMemory) {
    return "out of memory";
  }
  return "the worker ended while reading it";
}

// Runs WORKER, started on PATHS[NEXT..END), to its end: prints each file's
// banner, then its record. Returns the index of the first argument not
// reported.
int superviseWorker(Worker& worker, const char* const* paths, int next, int end,
                    const ReportContext& context, const Budgets& budgets) {
  RecordReader reader;
  BudgetWatch watch(budgets);
  watch.started(next, monotonicNow());
  context.report.banner(paths[next]);
  Nanoseconds nextCheck = monotonicNow() + watch.interval();
  std::string failure;
  std::string chunk(std::size_t{64} * 1024, '\0');
  bool open = true;
  while (open && failure.empty()) {
    if (const int sig = pendingTermination()) endRun(worker, sig, context.report.stream());
    // Whatever has collected goes out before the wait.
    context.report.flush();
    pollfd channel = {worker.channel(), POLLIN, 0};
    const int ready = ::poll(&channel, 1, millisecondsUntil(nextCheck));
    if (ready > 0) {
      const ssize_t got = ::read(worker.channel(), chunk.data(), chunk.size());
      if (got < 0 && errno != EINTR) open = false;
      if (got == 0) open = false;
      if (got > 0) reader.append(chunk.data(), static_cast<std::size_t>(got));
      WorkerRecord record;
      for (;;) {
        const RecordReader::Next taken = reader.next(record);
        if (taken == RecordReader::Next::kIncomplete) break;
        if (taken == RecordReader::Next::kMalformed || next == end ||
            record.index != static_cast<std::uint32_t>(next)) {
          failure = "the worker sent a malformed report";
          break;
        }
        reportRead(paths[next], record.read, context);
        ++next;
        // The worker stops after running out of memory, or the report
        // stopped: either way this worker is done.
        if (record.read.outOfMemory || !context.report.stream()) return next;
        if (next < end) {
          watch.started(next, monotonicNow());
          context.report.banner(paths[next]);
        }
      }
    } else if (ready < 0 && errno != EINTR) {
      open = false;
    }
    if (monotonicNow() >= nextCheck && failure.empty() && open) {
      nextCheck = monotonicNow() + watch.interval();
      switch (watch.check(monotonicNow(), worker.cpuTime())) {
        case BudgetWatch::Overrun::kCpu:
          failure = cpuBudgetText(budgets);
          break;
        case BudgetWatch::Overrun::kWall:
          failure = wallBudgetText(budgets);
          break;
        case BudgetWatch::Overrun::kNone:
          break;
      }
    }
  }
  const int status = worker.retire();
  if (next == end) return next;
  if (failure.empty()) failure = whyEnded(status);
  context.diagnostics.fileFailed(paths[next], failure);
  return next + 1;
}

}  // namespace

void superviseFileLoop(const char* const* paths, int end, bool terminal, Diagnostics& diagnostics) {
  FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  const ReportFormat report(out, terminal);
  const InputFiles inputs(paths, end);
  const ReportContext context{report, diagnostics, CoverTarget{AT_FDCWD, &inputs}};
  diagnostics.flushFirst(&out);
  const Budgets budgets = budgetsFromEnvironment();
  int next = 0;
  while (next < end && out) {
    Worker worker;
    if (!worker.start(paths, next, end)) {
      diagnostics.warn("crash isolation is off",
                       "cannot start a worker process: " + errorText(errno));
      // No isolation from here on, but no escape either.
      enterSandbox(SandboxRole::kAlone);
      while (next < end && out) next = runFileLoop(paths, next, end, context);
      break;
    }
    next = superviseWorker(worker, paths, next, end, context, budgets);
  }
  out.flush();
  diagnostics.flushFirst(nullptr);
  if (buffer.error() != 0) diagnostics.failed("write error", errorText(buffer.error()));
}

}  // namespace tagprobe
