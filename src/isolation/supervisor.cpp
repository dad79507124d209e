#include "isolation/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "isolation/budgets.h"
#include "isolation/path_request.h"
#include "isolation/sandbox.h"
#include "isolation/termination.h"
#include "isolation/worker.h"
#include "isolation/worker_record.h"
#include "read/read_ahead.h"
#include "report/file_loop.h"
#include "report/file_report.h"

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
    // A socket, so that writing to a worker that is gone fails with EPIPE
    // (MSG_NOSIGNAL) instead of raising SIGPIPE, which ends the run.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0) return false;
    UniqueFd requestsOut(requests[0]);
    UniqueFd requestsIn(requests[1]);
    // No terminating signal may fall between fork() and knowing the worker.
    const TerminationBlock blocked;
    pid_ = ::fork();
    if (pid_ == 0) {
      forwardToNone();
      blocked.unblock();
      recordsIn.reset();
      requestsOut.reset();
      runWorker(recordsOut.release(), requestsIn.release(), details);
    }
    if (pid_ < 0) return false;
    if (!forwardTerminationTo(pid_)) {
      // More workers than the handler can name: this one is not to be.
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      errno = EAGAIN;
      return false;
    }
    channel_ = std::move(recordsIn);
    requests_ = std::move(requestsOut);
    hasCpuClock_ = ::clock_getcpuclockid(pid_, &cpuClock_) == 0;
    return true;
  }

  bool running() const { return pid_ > 0; }
  int channel() const { return channel_.get(); }
  int requests() const { return requests_.get(); }
  bool requestsPending() const { return !outgoing_.empty(); }

  // Queues the path of file INDEX; sendPending() sends what is queued.
  void send(std::uint32_t index, const std::string& path) {
    outgoing_ += encodePathRequest(index, path);
  }

  // Writes what the socket takes of the paths not yet sent, never waiting.
  void sendPending() {
    while (!outgoing_.empty() && requests_) {
      const ssize_t put =
          ::send(requests_.get(), outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // full, or the worker is gone: its end says the rest
      outgoing_.erase(0, static_cast<std::size_t>(put));
    }
  }

  // No more paths: once those sent are read, the worker ends.
  void endRequests() {
    ending_ = true;
    closeRequestsIfSent();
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
    stopForwardingTo(pid);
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

// Lets the workers, which were passed SIG, end within the grace, kills those
// that do not, and ends this process by SIG.
[[noreturn]] void endRun(std::vector<Worker>& workers, int sig, const ReportFormat& report) {
  const Nanoseconds deadline = monotonicNow() + kTerminationGrace;
  char ignored[4096];
  for (Worker& worker : workers) {
    while (worker.running()) {
      pollfd channel = {worker.channel(), POLLIN, 0};
      const int ready = ::poll(&channel, 1, millisecondsUntil(deadline));
      if (ready == 0 || monotonicNow() >= deadline) break;
      if (ready > 0 && ::read(worker.channel(), ignored, sizeof ignored) == 0) break;
    }
  }
  for (Worker& worker : workers) worker.retire();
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

// How long the supervisor lets records gather while they come fast, in
// nanoseconds: far below what a person or a pipe notices.
constexpr long kGather = 100'000;

// How many files a worker is sent ahead of the one it is on: enough for its
// read-ahead, and for it never to wait for paths while the supervisor lets
// records gather. Reports that wait for an earlier one are bounded by as many
// per worker: a worker that is far ahead waits.
constexpr std::size_t kFilesInFlight = 32;

// The run: entries taken from the source, in order, shared among the workers
// and reported in order as their records come back.
class Supervision {
 public:
  Supervision(PathSource& source, const ReportContext& context, bool details, int jobs)
      : source_(source),
        context_(context),
        details_(details),
        budgets_(budgetsFromEnvironment()),
        workers_(static_cast<std::size_t>(jobs)),
        slots_(static_cast<std::size_t>(jobs), Slot(budgets_)) {}

  void run() {
    while (context_.report.stream()) {
      if (const int sig = pendingTermination()) endRun(workers_, sig, context_.report);
      take();
      reportReady();
      if (pending_.empty()) {
        if (sourceEnded_) break;
        if (listWaits_) waitForList();
        continue;
      }
      if (!assign()) {
        readTheRestHere();
        return;
      }
      // The banner of a file just given out goes out before the wait.
      reportReady();
      if (sourceEnded_) endRequestsOfIdleWorkers();
      waitAndHandle();
    }
    finish();
  }

 private:
  struct Pending {
    PathSource::Entry entry;
    std::uint64_t seq = 0;  // its place in the run; a file's number for its worker
    int slot = -1;          // the worker it was given to, or -1
    bool done = false;      // READ or FAILURE holds its outcome
    FileRead read;
    std::string failure;
  };

  // A worker's place: what it was given, in order, and its budgets.
  struct Slot {
    explicit Slot(const Budgets& budgets) : watch(budgets) {}
    std::deque<std::uint64_t> given;  // files sent, not yet recorded
    RecordReader reader;
    BudgetWatch watch;
    Nanoseconds nextCheck{0};
    bool unusable = false;  // no worker could be started in it
    bool taking = false;    // it is given more files in this round
  };

  Pending& at(std::uint64_t seq) { return pending_[static_cast<std::size_t>(seq - frontSeq_)]; }

  bool isFile(const Pending& pending) const { return pending.entry.error.empty(); }

  std::size_t limit() const { return workers_.size() * kFilesInFlight; }

  // Takes entries from the source while the pending ones stay within bounds.
  void take() {
    while (!sourceEnded_ && !listWaits_ && pending_.size() < limit()) {
      Pending pending;
      switch (source_.next(pending.entry)) {
        case PathSource::Next::kEnd:
          sourceEnded_ = true;
          break;
        case PathSource::Next::kWait:
          listWaits_ = true;
          break;
        case PathSource::Next::kEntry:
          pending.seq = nextSeq_++;
          // An entry that is no file (a directory that could not be walked)
          // is reported when its turn comes, in order with the files.
          pending.done = !isFile(pending);
          pending.failure = pending.entry.error;
          pending_.push_back(std::move(pending));
          break;
      }
    }
  }

  // Gives every file not yet given to the worker with the fewest, starting
  // workers as needed. False when no worker can be started at all.
  bool assign() {
    // A worker is given files half a window at a time, not one by one: each
    // hand-over wakes it, and costs both sides a system call.
    for (Slot& slot : slots_) slot.taking = slot.given.size() <= kFilesInFlight / 2;
    for (Pending& pending : pending_) {
      if (pending.done || pending.slot >= 0) continue;
      std::size_t best = slots_.size();
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        // A worker told there are no more files takes none; once it has
        // ended, its slot starts a new one.
        if (slots_[i].unusable || !slots_[i].taking || slots_[i].given.size() >= kFilesInFlight ||
            (workers_[i].running() && workers_[i].requestsEnded())) {
          continue;
        }
        if (best == slots_.size() || slots_[i].given.size() < slots_[best].given.size()) best = i;
      }
      if (best == slots_.size()) break;
      if (!workers_[best].running() && !start(best)) {
        slots_[best].unusable = true;
        if (std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.unusable; })) {
          return false;
        }
        continue;
      }
      Slot& slot = slots_[best];
      if (slot.given.empty()) slot.watch.started(static_cast<int>(pending.seq), monotonicNow());
      slot.given.push_back(pending.seq);
      pending.slot = static_cast<int>(best);
      workers_[best].send(static_cast<std::uint32_t>(pending.seq), pending.entry.path);
    }
    for (Worker& worker : workers_) {
      if (worker.running()) worker.sendPending();
    }
    return true;
  }

  bool start(std::size_t i) {
    if (!workers_[i].start(details_)) {
      startError_ = errno;
      return false;
    }
    slots_[i].reader = RecordReader();
    slots_[i].nextCheck = monotonicNow() + slots_[i].watch.interval();
    return true;
  }

  // Reports, in order, every entry at the front whose outcome is known.
  void reportReady() {
    while (!pending_.empty() && context_.report.stream()) {
      Pending& front = pending_.front();
      if (!front.done) {
        // Its banner goes out now: the file is in progress, whoever reads it.
        if (!frontStarted_ && front.slot >= 0) {
          startFile(front.entry.path, context_);
          frontStarted_ = true;
        }
        return;
      }
      if (!isFile(front)) {
        reportFailure(front.entry.path, front.failure, context_);
      } else {
        if (!frontStarted_) startFile(front.entry.path, context_);
        if (front.failure.empty()) {
          reportRead(front.entry.path, front.read, context_);
        } else {
          reportFailure(front.entry.path, front.failure, context_);
        }
      }
      pending_.pop_front();
      ++frontSeq_;
      frontStarted_ = false;
    }
  }

  void waitForList() {
    context_.report.flush();
    if (source_.listFd() < 0) return;
    pollfd list = {source_.listFd(), POLLIN, 0};
    ::poll(&list, 1, -1);
    listWaits_ = false;
  }

  // With the source at its end, a worker given nothing more is told so.
  void endRequestsOfIdleWorkers() {
    bool unassigned = false;
    for (const Pending& pending : pending_)
      unassigned = unassigned || (!pending.done && pending.slot < 0);
    if (unassigned) return;
    for (Worker& worker : workers_) {
      if (worker.running() && !worker.requestsEnded()) worker.endRequests();
    }
  }

  void waitAndHandle() {
    // Whatever has collected goes out before the wait.
    context_.report.flush();
    std::vector<pollfd> ready;
    std::vector<std::size_t> owner;
    Nanoseconds deadline = monotonicNow() + std::chrono::seconds(1);
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      if (!workers_[i].running()) continue;
      ready.push_back({workers_[i].channel(), POLLIN, 0});
      owner.push_back(i);
      if (workers_[i].requestsPending()) {
        ready.push_back({workers_[i].requests(), POLLOUT, 0});
        owner.push_back(i);
      }
      deadline = std::min(deadline, slots_[i].nextCheck);
    }
    if (listWaits_) {
      ready.push_back({source_.listFd(), POLLIN, 0});
      owner.push_back(workers_.size());
    }
    const int count = ::poll(ready.data(), ready.size(), millisecondsUntil(deadline));
    if (count < 0 && errno != EINTR) return;
    for (std::size_t k = 0; count > 0 && k < ready.size(); ++k) {
      if (ready[k].revents == 0) continue;
      const std::size_t i = owner[k];
      if (i == workers_.size()) {
        listWaits_ = false;
      } else if (ready[k].events == POLLOUT) {
        workers_[i].sendPending();
        workers_[i].closeRequestsIfSent();
      } else {
        readRecords(i);
      }
    }
    const Nanoseconds now = monotonicNow();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      if (workers_[i].running() && now >= slots_[i].nextCheck) checkBudgets(i);
    }
    // While records come fast, a moment's pause lets several arrive for one
    // wake-up instead of one each: waking this process on another CPU for
    // every file costs more than reading the file.
    if (recordsArrived_) {
      recordsArrived_ = false;
      const timespec pause{0, kGather};
      ::nanosleep(&pause, nullptr);
    }
  }

  // The worker in slot I ended or misbehaved: the file it was on fails for
  // REASON, and the files it was given after that go to others.
  void endWorker(std::size_t i, const std::string& reason) {
    Slot& slot = slots_[i];
    if (!slot.given.empty()) {
      Pending& current = at(slot.given.front());
      current.done = true;
      current.failure = reason;
      slot.given.pop_front();
    }
    releaseGiven(i);
  }

  // The files given to the worker in slot I that it did not get to go to
  // others.
  void releaseGiven(std::size_t i) {
    for (const std::uint64_t seq : slots_[i].given) at(seq).slot = -1;
    slots_[i].given.clear();
  }

  // Reads what worker I sent and stores each whole record.
  void readRecords(std::size_t i) {
    Worker& worker = workers_[i];
    Slot& slot = slots_[i];
    char chunk[65536];
    const ssize_t got = ::read(worker.channel(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
      // The worker's end: before the record of the file it was on, that
      // file's failure.
      endWorker(i, whyEnded(worker.retire()));
      return;
    }
    slot.reader.append(chunk, static_cast<std::size_t>(got));
    WorkerRecord record;
    for (;;) {
      const RecordReader::Next taken = slot.reader.next(record);
      if (taken == RecordReader::Next::kIncomplete) return;
      if (taken == RecordReader::Next::kMalformed || slot.given.empty() ||
          record.index != static_cast<std::uint32_t>(slot.given.front())) {
        worker.retire();
        endWorker(i, "the worker sent a malformed report");
        return;
      }
      Pending& file = at(slot.given.front());
      slot.given.pop_front();
      recordsArrived_ = !slot.given.empty();
      file.done = true;
      file.read = std::move(record.read);
      if (!slot.given.empty()) {
        slot.watch.started(static_cast<int>(slot.given.front()), monotonicNow());
      }
      // The worker stops after running out of memory; a new one goes on.
      if (file.read.outOfMemory) {
        worker.retire();
        releaseGiven(i);
        return;
      }
    }
  }

  void checkBudgets(std::size_t i) {
    Slot& slot = slots_[i];
    slot.nextCheck = monotonicNow() + slot.watch.interval();
    if (slot.given.empty()) return;
    switch (slot.watch.check(monotonicNow(), workers_[i].cpuTime())) {
      case BudgetWatch::Overrun::kCpu:
        workers_[i].retire();
        endWorker(i, cpuBudgetText(budgets_));
        break;
      case BudgetWatch::Overrun::kWall:
        workers_[i].retire();
        endWorker(i, wallBudgetText(budgets_));
        break;
      case BudgetWatch::Overrun::kNone:
        break;
    }
  }

  // Every file reported: the workers are told there are no more and given
  // the wall-clock budget to end by themselves, as their leak check in
  // sanitized builds wants; a report that can no longer be written ends them
  // at once.
  void finish() {
    if (context_.report.stream()) {
      const Nanoseconds deadline = monotonicNow() + budgets_.wall;
      char ignored[4096];
      for (Worker& worker : workers_) {
        if (!worker.running()) continue;
        worker.endRequests();
        for (;;) {
          if (const int sig = pendingTermination()) endRun(workers_, sig, context_.report);
          pollfd channel = {worker.channel(), POLLIN, 0};
          const int ready = ::poll(&channel, 1, millisecondsUntil(deadline));
          if (ready < 0 && errno == EINTR) continue;
          if (ready <= 0 || ::read(worker.channel(), ignored, sizeof ignored) <= 0) break;
        }
      }
    }
    for (Worker& worker : workers_) worker.retire();
  }

  // No worker can be started: the rest in this process, confined.
  void readTheRestHere() {
    context_.diagnostics.warn("crash isolation is off",
                              "cannot start a worker process: " + errorText(startError_));
    for (Worker& worker : workers_) worker.retire();
    enterSandbox(SandboxRole::kAlone);
    // What was read already is reported as it was; the rest is read here.
    while (!pending_.empty() && pending_.front().done) reportReady();
    runFileLoop(
        [&](PathSource::Entry& entry) {
          while (!pending_.empty() && pending_.front().done) reportReady();
          if (!pending_.empty()) {
            entry = std::move(pending_.front().entry);
            pending_.pop_front();
            ++frontSeq_;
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
  std::vector<Worker> workers_;
  std::vector<Slot> slots_;
  std::deque<Pending> pending_;
  std::uint64_t frontSeq_ = 0;  // the seq of pending_.front()
  std::uint64_t nextSeq_ = 0;
  bool sourceEnded_ = false;
  bool listWaits_ = false;
  bool frontStarted_ = false;
  bool recordsArrived_ = false;  // and more are on their way
  int startError_ = 0;
};

}  // namespace

void superviseFileLoop(PathSource& source, const ReportContext& context, bool details, int jobs) {
  Supervision(source, context, details, std::max(1, std::min(jobs, kMaxForwarded))).run();
}

}  // namespace tagprobe
