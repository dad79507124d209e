#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>

#include "budgets.h"
#include "file_loop.h"
#include "file_report.h"
#include "path_request.h"
#include "read_ahead.h"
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

  // Starts a worker; false with errno set when none can start.
  bool start(bool details) {
    int records[2];
    int requests[2];
    if (::pipe2(records, O_CLOEXEC) != 0) return false;
    UniqueFd recordsIn(records[0]);
    UniqueFd recordsOut(records[1]);
    if (::pipe2(requests, O_CLOEXEC) != 0) return false;
    UniqueFd requestsIn(requests[0]);
    UniqueFd requestsOut(requests[1]);
    // No terminating signal may fall between fork() and knowing the worker.
    const TerminationBlock blocked;
    pid_ = ::fork();
    if (pid_ == 0) {
      forwardTerminationTo(0);
      blocked.unblock();
      recordsIn.reset();
      requestsOut.reset();
      runWorker(recordsOut.release(), requestsIn.release(), details);
    }
    if (pid_ < 0) return false;
    forwardTerminationTo(pid_);
    channel_ = std::move(recordsIn);
    requests_ = std::move(requestsOut);
    // Paths are written as far as the pipe takes them, never waited on.
    ::fcntl(requests_.get(), F_SETFL, O_NONBLOCK);
    hasCpuClock_ = ::clock_getcpuclockid(pid_, &cpuClock_) == 0;
    return true;
  }

  bool running() const { return pid_ > 0; }
  int channel() const { return channel_.get(); }
  int requests() const { return requests_.get(); }
  bool requestsPending() const { return !outgoing_.empty(); }

  // Sends the path of file INDEX, now or as soon as the pipe takes it.
  void send(std::uint32_t index, const std::string& path) {
    outgoing_ += encodePathRequest(index, path);
    sendPending();
  }

  // Writes what the pipe takes of the paths not yet sent.
  void sendPending() {
    while (!outgoing_.empty() && requests_) {
      const ssize_t put = ::write(requests_.get(), outgoing_.data(), outgoing_.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // full, or the worker is gone: its end says the rest
      outgoing_.erase(0, static_cast<std::size_t>(put));
    }
  }

  // No more paths: once those sent are read, the worker ends.
  void endRequests() {
    if (outgoing_.empty()) requests_.reset();
    ending_ = true;
  }
  bool requestsEnded() const { return ending_; }
  void closeRequestsIfSent() {
    if (ending_ && outgoing_.empty()) requests_.reset();
  }

  // The worker's CPU time so far; zero once it cannot be read.
  Nanoseconds cpuTime() const {
    timespec used = {};
    if (!hasCpuClock_ || ::clock_gettime(cpuClock_, &used) != 0) return Nanoseconds(0);
    return std::chrono::seconds(used.tv_sec) + Nanoseconds(used.tv_nsec);
  }

  // Kills the worker (it has nothing more to say, and one that closed its
  // channel must not live on) and reaps it. Its wait status, or -1 when it
  // did not die within kReapWait: the run goes on and leaves it to be reaped
  // by whoever inherits it (a worker waiting on a dead share may not die
  // until the share answers). A worker that had ended already keeps its own
  // status.
  int retire() {
    if (pid_ <= 0) return -1;
    const pid_t pid = pid_;
    pid_ = -1;
    channel_.reset();
    requests_.reset();
    outgoing_.clear();
    ending_ = false;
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
  UniqueFd requests_;
  std::string outgoing_;
  bool ending_ = false;
  clockid_t cpuClock_ = {};
  bool hasCpuClock_ = false;
};

// Lets a worker that was passed SIG end within the grace, kills it when it
// does not, and ends this process by SIG.
[[noreturn]] void endRun(Worker& worker, int sig, const ReportFormat& report) {
  const Nanoseconds deadline = monotonicNow() + kTerminationGrace;
  char ignored[4096];
  while (worker.running()) {
    pollfd channel = {worker.channel(), POLLIN, 0};
    const int ready = ::poll(&channel, 1, millisecondsUntil(deadline));
    if (ready == 0 || monotonicNow() >= deadline) break;
    if (ready > 0 && ::read(worker.channel(), ignored, sizeof ignored) == 0) break;
  }
  worker.retire();
  report.flush();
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

// How many files a worker is sent ahead of the one in progress: enough for
// its read-ahead.
constexpr std::size_t kFilesInFlight = ReadAhead::kWindow + 2;

// The run: entries taken from the source, in order, sent to a worker and
// reported as its records come back.
class Supervision {
 public:
  Supervision(PathSource& source, const ReportContext& context, bool details)
      : source_(source),
        context_(context),
        details_(details),
        budgets_(budgetsFromEnvironment()),
        watch_(budgets_) {}

  void run() {
    while (context_.report.stream()) {
      if (const int sig = pendingTermination()) endRun(worker_, sig, context_.report);
      take();
      reportLeadingFailures();
      if (pending_.empty()) {
        if (sourceEnded_) break;
        waitForList();
        continue;
      }
      if (!worker_.running() && !startWorker()) {
        readTheRestHere();
        return;
      }
      if (!frontStarted_) startFront();
      if (sourceEnded_ && !worker_.requestsEnded() && allSent()) worker_.endRequests();
      waitAndHandle();
    }
    finish();
  }

 private:
  struct Pending {
    PathSource::Entry entry;
    std::uint32_t index = 0;  // a file's number, for the worker
    bool sent = false;
  };

  // Every file reported: the worker is told there are no more and given the
  // wall-clock budget to end by itself, as its leak check in sanitized builds
  // wants; a report that can no longer be written ends it at once.
  void finish() {
    if (!worker_.running()) return;
    if (context_.report.stream()) {
      worker_.endRequests();
      const Nanoseconds deadline = monotonicNow() + budgets_.wall;
      char ignored[4096];
      for (;;) {
        if (const int sig = pendingTermination()) endRun(worker_, sig, context_.report);
        pollfd channel = {worker_.channel(), POLLIN, 0};
        const int ready = ::poll(&channel, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || ::read(worker_.channel(), ignored, sizeof ignored) <= 0) break;
      }
    }
    worker_.retire();
  }

  bool allSent() const {
    for (const Pending& pending : pending_) {
      if (pending.entry.error.empty() && !pending.sent) return false;
    }
    return true;
  }

  std::size_t filesInFlight() const {
    std::size_t files = 0;
    for (const Pending& pending : pending_) files += pending.entry.error.empty() ? 1 : 0;
    return files;
  }

  // Takes entries from the source while fewer than kFilesInFlight files wait,
  // and sends the files to the worker, if one runs.
  void take() {
    while (!sourceEnded_ && !listWaits_ && filesInFlight() < kFilesInFlight) {
      Pending pending;
      switch (source_.next(pending.entry)) {
        case PathSource::Next::kEnd:
          sourceEnded_ = true;
          break;
        case PathSource::Next::kWait:
          listWaits_ = true;
          break;
        case PathSource::Next::kEntry:
          if (pending.entry.error.empty()) pending.index = nextIndex_++;
          pending_.push_back(std::move(pending));
          break;
      }
    }
    if (worker_.running()) sendUnsent();
  }

  void sendUnsent() {
    for (Pending& pending : pending_) {
      if (pending.entry.error.empty() && !pending.sent) {
        worker_.send(pending.index, pending.entry.path);
        pending.sent = true;
      }
    }
  }

  // Entries that are no file (a directory that could not be walked) are
  // reported when their turn comes, in order with the files.
  void reportLeadingFailures() {
    while (!pending_.empty() && !pending_.front().entry.error.empty()) {
      reportFailure(pending_.front().entry.path, pending_.front().entry.error, context_);
      pending_.pop_front();
      frontStarted_ = false;
    }
  }

  void waitForList() {
    context_.report.flush();
    pollfd list = {source_.listFd(), POLLIN, 0};
    ::poll(&list, 1, -1);
    listWaits_ = false;
  }

  bool startWorker() {
    if (!worker_.start(details_)) return false;
    // A new worker is sent every file still waiting, the one in progress first.
    for (Pending& pending : pending_) pending.sent = false;
    sendUnsent();
    reader_ = RecordReader();
    nextCheck_ = monotonicNow() + watch_.interval();
    return true;
  }

  void startFront() {
    frontStarted_ = true;
    watch_.started(static_cast<int>(pending_.front().index), monotonicNow());
    startFile(pending_.front().entry.path, context_);
  }

  // The front file got no record: its failure, and the next one in a new
  // worker.
  void failFront(const std::string& reason) {
    reportFailure(pending_.front().entry.path, reason, context_);
    pending_.pop_front();
    frontStarted_ = false;
  }

  void waitAndHandle() {
    // Whatever has collected goes out before the wait.
    context_.report.flush();
    pollfd ready[3] = {{worker_.channel(), POLLIN, 0}, {-1, POLLOUT, 0}, {-1, POLLIN, 0}};
    if (worker_.requestsPending()) ready[1].fd = worker_.requests();
    if (listWaits_) ready[2].fd = source_.listFd();
    const int count = ::poll(ready, 3, millisecondsUntil(nextCheck_));
    if (count < 0 && errno != EINTR) {
      endWorker(whyEnded(worker_.retire()));
      return;
    }
    if (count > 0 && ready[2].revents != 0) listWaits_ = false;
    if (count > 0 && ready[1].revents != 0) {
      worker_.sendPending();
      worker_.closeRequestsIfSent();
    }
    if (count > 0 && ready[0].revents != 0 && !readRecords()) return;
    if (monotonicNow() >= nextCheck_) checkBudgets();
  }

  // Reads what the worker sent and reports each whole record. False when the
  // worker is done with, one way or another.
  bool readRecords() {
    char chunk[65536];
    const ssize_t got = ::read(worker_.channel(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
      // The worker's end: before the record of the file in progress, that
      // file's failure.
      const int status = worker_.retire();
      if (!pending_.empty()) failFront(whyEnded(status));
      return false;
    }
    reader_.append(chunk, static_cast<std::size_t>(got));
    WorkerRecord record;
    for (;;) {
      const RecordReader::Next taken = reader_.next(record);
      if (taken == RecordReader::Next::kIncomplete) return true;
      if (taken == RecordReader::Next::kMalformed || pending_.empty() ||
          record.index != pending_.front().index) {
        worker_.retire();
        if (!pending_.empty()) failFront("the worker sent a malformed report");
        return false;
      }
      if (!frontStarted_) startFront();
      reportRead(pending_.front().entry.path, record.read, context_);
      pending_.pop_front();
      frontStarted_ = false;
      // The worker stops after running out of memory; a new one goes on.
      if (record.read.outOfMemory) {
        worker_.retire();
        return false;
      }
      if (!context_.report.stream()) return false;
      take();
      reportLeadingFailures();
      if (!pending_.empty()) startFront();
    }
  }

  void checkBudgets() {
    nextCheck_ = monotonicNow() + watch_.interval();
    if (pending_.empty()) return;
    switch (watch_.check(monotonicNow(), worker_.cpuTime())) {
      case BudgetWatch::Overrun::kCpu:
        endWorker(cpuBudgetText(budgets_));
        break;
      case BudgetWatch::Overrun::kWall:
        endWorker(wallBudgetText(budgets_));
        break;
      case BudgetWatch::Overrun::kNone:
        break;
    }
  }

  void endWorker(const std::string& reason) {
    worker_.retire();
    if (!pending_.empty()) failFront(reason);
  }

  // No worker can be started: the rest in this process, confined.
  void readTheRestHere() {
    context_.diagnostics.warn("crash isolation is off",
                              "cannot start a worker process: " + errorText(errno));
    enterSandbox(SandboxRole::kAlone);
    runFileLoop(
        [&](PathSource::Entry& entry) {
          if (!pending_.empty()) {
            entry = std::move(pending_.front().entry);
            pending_.pop_front();
            return true;
          }
          for (;;) {
            switch (source_.next(entry)) {
              case PathSource::Next::kEntry:
                return true;
              case PathSource::Next::kEnd:
                return false;
              case PathSource::Next::kWait:
                waitForList();
                break;
            }
          }
        },
        context_, details_);
  }

  PathSource& source_;
  const ReportContext& context_;
  bool details_;
  Budgets budgets_;
  BudgetWatch watch_;
  Worker worker_;
  RecordReader reader_;
  std::deque<Pending> pending_;
  std::uint32_t nextIndex_ = 0;
  bool sourceEnded_ = false;
  bool listWaits_ = false;
  bool frontStarted_ = false;
  Nanoseconds nextCheck_{0};
};

}  // namespace

void superviseFileLoop(PathSource& source, const ReportContext& context, bool details) {
  Supervision(source, context, details).run();
}

}  // namespace tagprobe
