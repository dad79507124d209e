// The worker processes behind the reader seam: files opened by the opener,
// shared among the workers as descriptors, a record per file back from each,
// in the order each was given its files.
#include "supervision/worker_pool.h"

#include <limits.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "common/diagnostics.h"
#include "supervision/budgets.h"
#include "supervision/open_file_limit.h"
#include "supervision/opener_handle.h"
#include "supervision/termination.h"
#include "supervision/worker_process.h"
#include "supervision/zygote_handle.h"
#include "wire/worker_record.h"

namespace tagprobe {

namespace {

// How long a worker that was passed a terminating signal has to end by it.
constexpr Nanoseconds kTerminationGrace = std::chrono::milliseconds(1500);

// How many files a worker is sent ahead of the one it is on: enough for it
// never to wait for files, and for the batches it is refilled by
// (batchSize()) to be large: each packet wakes it, which costs the supervisor
// as much as handing over the files themselves when the workers are idle
// between packets, as they are with one per CPU.
// Reports that wait for an earlier one are bounded by as many per worker: a
// worker that is far ahead waits.
constexpr std::size_t kFilesInFlight = 128;

// The most readers forked ahead of need, with a reader per file.
constexpr std::size_t kForkedAhead = 32;
// With a reader per file, the forks are the serial stage (half a millisecond
// each, most of it the kernel copying page tables): readers come from this
// many zygotes at once, one for every four jobs.
constexpr std::size_t kMostZygotes = 4;
constexpr int kJobsPerZygote = 4;

// A worker that takes longer than this on a file gets no further file: real
// files take milliseconds, and a taken-over reader that holds each file just
// under the budget then costs one file, not every later one.
constexpr Nanoseconds kSlowFile = std::chrono::seconds(1);

// A worker that shows no progress for this long gives up the files queued
// behind the one it is on, and takes no more: they go to the others instead
// of waiting out its budget. Short, since a file given up may land behind
// another stuck file and wait this long again there; a slow but sound file
// costs no more than its worker's restart.
constexpr Nanoseconds kNoProgress = std::chrono::milliseconds(250);

// How many times in a row the opener may end without having answered
// anything before the pool gives up on it.
constexpr int kOpenerEnds = 3;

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

// How many files may be open at once, between the opener and the workers: a
// descriptor in flight counts against the user's limit on open files, and
// the supervisor keeps its own of each until the file is done. The soft limit
// is raised first as far as the window needs, within the hard limit.
std::size_t descriptorBudget(std::size_t window) {
  // Room left for the report, the covers, the channels and the list.
  constexpr std::size_t kKept = 64;
  const std::size_t soft = raiseOpenFileLimit(window * 4 + kKept);
  const std::size_t budget = soft > kKept + 16 ? (soft - kKept) / 4 : 4;
  return std::min(window, budget);
}

// poll()'s timeout for DEADLINE: a day at most, which an int of
// milliseconds holds whatever the budgets.
int pollTimeout(Nanoseconds deadline) {
  return millisecondsUntil(std::min(deadline, monotonicNow() + std::chrono::hours(24)));
}

FileDone failed(std::uint64_t seq, std::string reason) {
  FileDone done;
  done.seq = seq;
  done.read.error = std::move(reason);
  return done;
}

class WorkerPool final : public FileReader {
 public:
  explicit WorkerPool(const RunConfig& config)
      : config_(config),
        perWorker_(config.isolation == RunConfig::Isolation::kFile ? 1 : kFilesInFlight),
        workers_(static_cast<std::size_t>(config.jobs)),
        openBudget_(descriptorBudget(window())) {
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      slots_.push_back(std::make_unique<Slot>(config.budgets));
    }
    const std::size_t zygotes =
        config.isolation == RunConfig::Isolation::kFile
            ? std::clamp<std::size_t>(
                  static_cast<std::size_t>((config.jobs + kJobsPerZygote - 1) / kJobsPerZygote), 1,
                  kMostZygotes)
            : 1;
    for (std::size_t z = 0; z < zygotes; ++z) zygotes_.emplace_back();
  }

  std::size_t room() const override {
    // The descriptors of files done that wait to be closed count too.
    std::size_t held =
        opening_.size() + unassigned_.size() + finished_.size() + notOpened_.size() + done_.size();
    for (const auto& slot : slots_) held += slot->given.size();
    return held < openBudget_ ? openBudget_ - held : 0;
  }

  std::size_t window() const override { return workers_.size() * kFilesInFlight; }

  // The file goes to the opener; once it is open, to a worker.
  void give(FileToRead file) override {
    // Longer than any path the kernel takes, and than a request may be.
    if (file.path.size() >= PATH_MAX) {
      finished_.push_back(failed(file.seq, errorText(ENAMETOOLONG)));
      return;
    }
    if (!opener_.running() && !startOpener()) {
      notOpened_.push_back(std::move(file));
      return;
    }
    opener_.request(file.seq, file.path);
    // Forking the workers can start while the first files are opened.
    startZygotes();
    const std::uint64_t seq = file.seq;
    opening_.emplace(seq, Opening{std::move(file), monotonicNow()});
  }

  // The opener looks the paths up, with as many threads as it opens with,
  // while this process waits for nothing else. The files in progress wait
  // with their records unread meanwhile: their budgets start again after it.
  int identify(const char* const* paths, int end, Nanoseconds by,
               std::vector<std::pair<dev_t, ino_t>>& ids) override {
    if (!opener_.running() && !startOpener()) return -1;
    lookedUp_ = &ids;
    lookUps_ = 0;
    for (int k = 0; k < end; ++k) {
      // No file has a path this long: it names nothing to keep.
      if (std::strlen(paths[k]) >= PATH_MAX) continue;
      opener_.identify(static_cast<std::uint64_t>(k), paths[k]);
      ++lookUps_;
    }
    // An opener that ends takes its look-ups with it: they stay unknown.
    bool answered = true;
    while (lookUps_ > 0 && answered && pendingTermination() == 0 && monotonicNow() < by) {
      opener_.sendPending();
      pollfd channel = {opener_.channel(),
                        static_cast<short>(POLLIN | (opener_.requestsPending() ? POLLOUT : 0)), 0};
      const int ready = ::poll(&channel, 1, pollTimeout(by));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (channel.revents & ~POLLOUT) != 0) answered = takeOpened(finished_);
    }
    const auto unknown = static_cast<int>(lookUps_);
    lookedUp_ = nullptr;
    lookUps_ = 0;
    // What the workers waited is no time of their files'.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (workers_[i].running() && !slots_[i]->given.empty() && !slots_[i]->held) {
        startFile(i, slots_[i]->given.front().file.seq);
      }
    }
    return unknown;
  }

  bool broken() const override { return broken_; }

  std::string whyBroken() const override {
    if (!whyBroken_.empty()) return whyBroken_;
    return "cannot start a worker process: " + errorText(startError_);
  }

  // Files failed already stay with the pool: the caller gets them by wait().
  std::vector<FileToRead> takeBack() override {
    std::vector<FileToRead> held;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      workers_[i].retire();
      release(i);
    }
    held.reserve(unassigned_.size() + opening_.size() + notOpened_.size());
    for (Handed& handed : unassigned_) held.push_back(std::move(handed.file));
    unassigned_.clear();
    for (auto& [seq, opening] : opening_) held.push_back(std::move(opening.file));
    opening_.clear();
    for (FileToRead& file : notOpened_) held.push_back(std::move(file));
    notOpened_.clear();
    opener_.retire();
    stopZygotes();
    std::sort(held.begin(), held.end(),
              [](const FileToRead& a, const FileToRead& b) { return a.seq < b.seq; });
    return held;
  }

  // A file being opened is in progress too: an open that never returns is
  // the file's own, and shows with its banner.
  bool inProgress(std::uint64_t seq) const override {
    return slotReading(seq) < slots_.size() || opening_.count(seq) != 0;
  }

  void endOfFiles() override {
    endOfFiles_ = true;
    endRequestsOfIdleWorkers();
  }

  void wait(std::vector<FileDone>& done, int list, std::optional<std::uint64_t> onlyFor,
            Nanoseconds by) override {
    for (FileDone& file : finished_) done.push_back(std::move(file));
    finished_.clear();
    opener_.sendPending();
    forkAhead();
    dispatch();
    if (!done.empty()) return;
    // Called while it holds no file, the caller has files to take and give
    // (records of a whole window that came in one wait leave it so): it gets
    // them in at once rather than after a wait.
    if (list < 0 && holdsNoFile()) return;
    // Held back only while that file is being read, by a worker that can
    // finish it: else nothing could move.
    const std::size_t reading = onlyFor ? slotReading(*onlyFor) : slots_.size();
    const bool holding = reading < slots_.size();
    // Kept from wait to wait, so that they grow once, not every wait.
    std::vector<pollfd>& ready = pollReady_;
    std::vector<std::size_t>& owner = pollOwner_;
    ready.clear();
    owner.clear();
    Nanoseconds deadline = by;
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      if (!workers_[i].running()) continue;
      // A worker held back sends into its full channel and waits: what it
      // waits is no time of its file's.
      if (holding && i != reading) {
        slots_[i]->held = true;
        continue;
      }
      if (slots_[i]->held) {
        slots_[i]->held = false;
        if (!slots_[i]->given.empty()) startFile(i, slots_[i]->given.front().file.seq);
      }
      ready.push_back({workers_[i].channel(), POLLIN, 0});
      owner.push_back(i);
      if (workers_[i].requestsPending() && !slots_[i]->stuck) {
        ready.push_back({workers_[i].requests(), POLLOUT, 0});
        owner.push_back(i);
      }
      deadline = std::min(deadline, nextDeadline(i));
    }
    if (list >= 0) {
      ready.push_back({list, POLLIN, 0});
      owner.push_back(workers_.size());
    }
    const std::size_t opener = workers_.size() + 1;
    const std::size_t zygote = workers_.size() + 2;  // and on, one for each
    for (std::size_t z = 0; z < zygotes_.size(); ++z) {
      if (!zygotes_[z].running()) continue;
      ready.push_back({zygotes_[z].channel(), POLLIN, 0});
      owner.push_back(zygote + z);
    }
    if (opener_.running()) {
      ready.push_back({opener_.channel(),
                       static_cast<short>(POLLIN | (opener_.requestsPending() ? POLLOUT : 0)), 0});
      owner.push_back(opener);
    }
    if (!opening_.empty()) {
      // Files are asked for in order, so the first is the oldest.
      const Nanoseconds oldest = opening_.begin()->second.since;
      deadline = std::min(deadline, oldest + config_.budgets.wall);
      // Files held back behind an open are sent on after a second of it.
      if (!unassigned_.empty()) deadline = std::min(deadline, oldest + kSlowFile);
    }
    // Nothing to wait for at all would be a wait for ever: a moment's look
    // instead.
    if (ready.empty()) deadline = std::min(deadline, monotonicNow() + kSlowFile);
    // A signal passed on since the run loop looked: the workers end by it.
    if (pendingTermination() != 0) return;
    const int count = ::poll(ready.data(), ready.size(), pollTimeout(deadline));
    if (count < 0 && errno != EINTR) return;
    for (std::size_t k = 0; count > 0 && k < ready.size(); ++k) {
      if (ready[k].revents == 0) continue;
      const std::size_t i = owner[k];
      if (i == opener) {
        takeOpened(done);
        continue;
      }
      if (i >= zygote) {
        zygotes_[i - zygote].drain();
        continue;
      }
      if (i == workers_.size()) continue;
      // The worker may have ended on an earlier entry.
      if (!workers_[i].running()) continue;
      if (ready[k].events == POLLOUT) {
        workers_[i].sendPending();
        workers_[i].closeRequestsIfSent();
      } else {
        readRecords(i, done);
      }
    }
    const Nanoseconds now = monotonicNow();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      if (!workers_[i].running() || slots_[i]->held || slots_[i]->given.empty()) continue;
      if (now >= slots_[i]->nextCheck || now >= slots_[i]->watch.wallDeadline()) {
        checkBudgets(i, done);
      }
      if (workers_[i].running() && !slots_[i]->stuck && slots_[i]->given.size() > 1 &&
          showsNoProgress(i, now)) {
        giveUpQueue(i);
      }
    }
    // An open that never returns costs its file the wall-clock budget; the
    // opener goes on with the others meanwhile.
    while (!opening_.empty() && now - opening_.begin()->second.since >= config_.budgets.wall) {
      done.push_back(failed(opening_.begin()->first, wallBudgetText(config_.budgets)));
      opening_.erase(opening_.begin());
    }
    // Files whose worker ended or gave them up go to the others, or to a new
    // one.
    if (!unassigned_.empty()) dispatch();
  }

  // The workers are told there are no more files and given the wall-clock
  // budget to end by themselves, as their leak check in sanitized builds
  // wants.
  void finish() override {
    for (WorkerProcess& worker : workers_) {
      if (worker.running()) worker.endRequests();
    }
    if (!drainUntilEnded(monotonicNow() + config_.budgets.wall, true)) return;
    for (WorkerProcess& worker : workers_) worker.retire();
    opener_.retire();
    stopZygotes();
  }

  // The workers, which were passed SIG, get the grace to end; those that do
  // not are killed.
  void endBySignal(int /*sig*/) override {
    drainUntilEnded(monotonicNow() + kTerminationGrace, false);
    for (WorkerProcess& worker : workers_) worker.retire();
    opener_.retire();
    stopZygotes();
  }

 private:
  // A file opened: what it is, and its descriptor, which the pool keeps
  // until the file is done, so that a file read once more needs no new open.
  struct Handed {
    FileToRead file;
    UniqueFd fd;
    off_t sizeWhenOpened = 0;
  };

  // A file at the opener, since when: files are asked for in the order of
  // their seq, so by seq is by age too.
  struct Opening {
    FileToRead file;
    Nanoseconds since;
  };
  // A worker's place: what it was given, in order, and its budgets.
  struct Slot {
    explicit Slot(const Budgets& budgets) : watch(budgets) {}
    std::deque<Handed> given;  // sent, not yet recorded
    RecordReader reader;
    BudgetWatch watch;
    Nanoseconds fileStarted{0};  // when the file in progress started
    bool held = false;           // not read from while the records waiting are many bytes
    Nanoseconds nextCheck{0};    // of the CPU budget
    bool unusable = false;       // no worker could be started in it
    bool taking = false;         // it is given more files in this round
    bool stuck = false;          // gave up its queue; ends after its file
  };

  // Reads and drops what every running worker sends, all in one poll, and
  // retires each as it ends, until none runs or DEADLINE. False when a
  // terminating signal came meanwhile and STOP_ON_SIGNAL says to leave then.
  bool drainUntilEnded(Nanoseconds deadline, bool stopOnSignal) {
    char ignored[4096];
    std::vector<pollfd> channels;
    std::vector<std::size_t> owner;
    for (;;) {
      if (stopOnSignal && pendingTermination() != 0) return false;
      channels.clear();
      owner.clear();
      for (std::size_t i = 0; i < workers_.size(); ++i) {
        if (!workers_[i].running()) continue;
        channels.push_back({workers_[i].channel(), POLLIN, 0});
        owner.push_back(i);
      }
      if (channels.empty()) return true;
      const int ready = ::poll(channels.data(), channels.size(), millisecondsUntil(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || monotonicNow() >= deadline) return true;
      for (std::size_t k = 0; k < channels.size(); ++k) {
        if (channels[k].revents == 0) continue;
        const ssize_t got = ::read(channels[k].fd, ignored, sizeof ignored);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) workers_[owner[k]].retire();
      }
    }
  }

  // Whether no file given to the pool is still with it, in any state.
  bool holdsNoFile() const {
    return opening_.empty() && unassigned_.empty() && finished_.empty() && notOpened_.empty() &&
           std::all_of(slots_.begin(), slots_.end(),
                       [](const auto& slot) { return slot->given.empty(); });
  }

  // When worker I must be looked at next, its records aside: its file in
  // progress overruns the wall-clock budget, its CPU time is due to be read,
  // or it shows no progress for long enough to give up its queue.
  Nanoseconds nextDeadline(std::size_t i) const {
    const Slot& slot = *slots_[i];
    if (slot.given.empty()) return Nanoseconds::max();
    Nanoseconds next = std::min(slot.nextCheck, slot.watch.wallDeadline());
    if (!slot.stuck && slot.given.size() > 1) next = std::min(next, slot.fileStarted + kNoProgress);
    return next;
  }

  // Whether worker I has been on its file for kNoProgress with no record:
  // one held back is not to blame.
  bool showsNoProgress(std::size_t i, Nanoseconds now) const {
    const Slot& slot = *slots_[i];
    return !slot.given.empty() && !slot.held && now - slot.fileStarted >= kNoProgress;
  }

  // Whether running worker I may be given files now: it has not given up its
  // queue, has not been told there are no more, and shows progress.
  bool takesFiles(std::size_t i, Nanoseconds now) const {
    return !slots_[i]->stuck && !workers_[i].requestsEnded() && !showsNoProgress(i, now);
  }

  // Worker I, slow on its file, keeps only that one; the files behind it go
  // to the others, and its own later records are never taken for them: it is
  // retired once the file it is on is recorded.
  void giveUpQueue(std::size_t i) {
    Slot& slot = *slots_[i];
    slot.stuck = true;
    Handed current = std::move(slot.given.front());
    slot.given.pop_front();
    release(i);
    slot.given.push_back(std::move(current));
  }

  // Gives every file not yet given to the worker with the fewest, starting
  // workers as needed; when none can be started at all, the pool is broken.
  void dispatch() {
    // A worker is given files a batch at a time, not one by one: each
    // hand-over wakes it, and costs both sides a system call.
    const std::size_t batch = batchSize();
    for (const auto& slot : slots_) slot->taking = slot->given.size() <= batch;
    while (!unassigned_.empty() && !broken_ && inTurn(unassigned_.front())) {
      // A file read once more goes to a reader that has read nothing, where
      // one can be started.
      std::size_t best = bestSlot(unassigned_.front().file.retried);
      if (best == slots_.size()) best = bestSlot(false);
      if (best == slots_.size()) break;
      // A worker with files queued behind the one it is on is sent more
      // only a batch at a time, while more are being opened: each packet
      // wakes it.
      if (slots_[best]->given.size() > 1 && !opening_.empty() && !endOfFiles_ &&
          unassigned_.size() < batch) {
        break;
      }
      if (!workers_[best].running() && !start(best)) {
        slots_[best]->unusable = true;
        broken_ = std::all_of(slots_.begin(), slots_.end(),
                              [](const auto& slot) { return slot->unusable; });
        continue;
      }
      Slot& slot = *slots_[best];
      Handed& handed = unassigned_.front();
      if (slot.given.empty()) startFile(best, handed.file.seq);
      workers_[best].send(static_cast<std::uint32_t>(handed.file.seq), handed.file.path,
                          handed.fd.get(), handed.sizeWhenOpened);
      slot.given.push_back(std::move(handed));
      unassigned_.pop_front();
    }
    // A worker that gave up its queue is sent nothing more: what waits to be
    // sent to it names files now others'.
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      if (workers_[i].running() && !slots_[i]->stuck) workers_[i].sendPending();
    }
    if (endOfFiles_) endRequestsOfIdleWorkers();
  }

  // How many files a worker is sent at a time: half of what it may hold,
  // and of its share of the descriptors, which a low limit on open files
  // makes the smaller.
  std::size_t batchSize() const {
    return std::min(perWorker_, openBudget_ / std::max<std::size_t>(workers_.size(), 1)) / 2;
  }

  // Whether HANDED may go to a worker now: files go out in order, so that a
  // file opened early is never queued in a worker behind a later one, which
  // may be stuck on a dead share, unless an earlier open has made no
  // progress for a second.
  bool inTurn(const Handed& handed) const {
    if (opening_.empty()) return true;
    const auto& [earliest, opening] = *opening_.begin();
    return handed.file.seq < earliest || monotonicNow() - opening.since > kSlowFile;
  }

  // The slot of the running worker whose file in progress is SEQ, or
  // slots_.size().
  std::size_t slotReading(std::uint64_t seq) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (workers_[i].running() && !slots_[i]->given.empty() &&
          slots_[i]->given.front().file.seq == seq) {
        return i;
      }
    }
    return slots_.size();
  }

  // The slot with the fewest files that takes one now, only among those
  // without a running worker when FRESH; slots_.size() for none. A slot yet
  // to start its worker takes one only when a zygote has a worker ready
  // for it, or none runs at all: the files go to the running workers
  // meanwhile, rather than wait on a fork.
  std::size_t bestSlot(bool fresh) const {
    const Nanoseconds now = monotonicNow();
    const bool startsAtOnce = fresh || !anyWorkerRuns() || anyZygoteReady();
    std::size_t best = slots_.size();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      // A worker told there are no more files takes none; once it has
      // ended, its slot starts a new one. One that gave up its queue takes
      // none either, nor one that shows no progress, whose queue it would
      // soon give up.
      const Slot& slot = *slots_[i];
      if (!workers_[i].running() && !startsAtOnce) continue;
      if (slot.unusable || !slot.taking || slot.given.size() >= perWorker_ ||
          (workers_[i].running() && (fresh || !takesFiles(i, now)))) {
        continue;
      }
      if (best == slots_.size() || slots_[i]->given.size() < slots_[best]->given.size()) best = i;
    }
    return best;
  }

  // Worker I is on file SEQ from now on.
  void startFile(std::size_t i, std::uint64_t seq) {
    Slot& slot = *slots_[i];
    slot.fileStarted = monotonicNow();
    slot.watch.started(static_cast<int>(seq), slot.fileStarted);
    // An idle worker's check falls due anew, not at once.
    if (slot.nextCheck < slot.fileStarted)
      slot.nextCheck = slot.fileStarted + slot.watch.interval();
  }

  // Started with the first worker, while this process holds little: every
  // worker comes from them, with nothing of this process's memory. They are
  // started again only once none runs: a run goes on with those left.
  bool startZygotes() {
    if (anyZygoteRuns()) return true;
    int error = 0;
    // A reader per file lives for one file: kept on one CPU, its end needs no
    // other CPU told.
    const bool oneFile = config_.isolation == RunConfig::Isolation::kFile;
    for (Zygote& zygote : zygotes_) {
      if (!zygote.start(config_.depth, oneFile) && error == 0) error = errno;
    }
    if (anyZygoteRuns()) return true;
    startError_ = error;
    return false;
  }

  bool anyWorkerRuns() const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const WorkerProcess& worker) { return worker.running(); });
  }

  std::size_t runningZygotes() const {
    return static_cast<std::size_t>(std::count_if(
        zygotes_.begin(), zygotes_.end(), [](const Zygote& zygote) { return zygote.running(); }));
  }

  bool anyZygoteRuns() const { return runningZygotes() > 0; }

  void stopZygotes() {
    for (Zygote& zygote : zygotes_) zygote.stop();
  }

  // Whether a running zygote has a worker forked ahead.
  bool anyZygoteReady() const {
    return std::any_of(zygotes_.begin(), zygotes_.end(),
                       [](const Zygote& zygote) { return zygote.running() && zygote.hasReady(); });
  }

  // The zygote the next worker comes from, in turn: the next one with a
  // worker ready, else the next running one. Taken in turn, the zygotes
  // fork their next workers side by side.
  Zygote& nextZygote() {
    for (const bool wantReady : {true, false}) {
      for (std::size_t k = 1; k <= zygotes_.size(); ++k) {
        const std::size_t z = (nextZygote_ + k) % zygotes_.size();
        if (zygotes_[z].running() && (!wantReady || zygotes_[z].hasReady())) {
          nextZygote_ = z;
          return zygotes_[z];
        }
      }
    }
    return zygotes_.front();
  }

  // Has the zygote fork, while the files are opened and handed out, the
  // workers they will need: one for each idle slot that has files coming,
  // and with a reader per file, one for each running worker besides.
  void forkAhead() {
    const std::size_t coming = unassigned_.size() + opening_.size();
    const std::size_t zygotes = runningZygotes();
    if (coming == 0 || zygotes == 0) return;
    const Nanoseconds now = monotonicNow();
    std::size_t idle = 0;
    std::size_t running = 0;
    std::size_t taking = 0;  // running, and able to take files now
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (workers_[i].running()) {
        ++running;
        if (takesFiles(i, now)) ++taking;
      } else if (!slots_[i]->unusable) {
        ++idle;
      }
    }
    // A reader takes far longer to start (fork, sandbox, page faults: about
    // half a millisecond) than to read a file. With a reader per file,
    // several are started at once, so that one is ready as each file comes;
    // else a run of few files starts few readers, about the square root of
    // the files coming, where the time to start them and the time they save
    // balance. Readers stuck on a file, or told there are no more, count
    // for none.
    const std::size_t worth =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(coming))));
    const std::size_t wanted =
        config_.isolation == RunConfig::Isolation::kFile
            ? std::min({coming, std::max<std::size_t>(4, 2 * (idle + running)), kForkedAhead})
            : std::min(idle, worth - std::min(taking, worth));
    // Shared among the zygotes, each forking its part at once: WANTED in
    // all, the first ones one more when it does not divide.
    std::size_t k = 0;
    for (Zygote& zygote : zygotes_) {
      if (!zygote.running()) continue;
      zygote.forkAhead(wanted / zygotes + (k < wanted % zygotes ? 1 : 0));
      ++k;
    }
  }

  bool start(std::size_t i) {
    if (!startZygotes()) return false;
    if (!workers_[i].start(nextZygote())) {
      startError_ = errno;
      return false;
    }
    slots_[i]->reader = RecordReader(config_.depth);
    slots_[i]->nextCheck = monotonicNow() + slots_[i]->watch.interval();
    slots_[i]->stuck = false;
    return true;
  }

  // With no more files to come, a worker given nothing more is told so.
  void endRequestsOfIdleWorkers() {
    if (!unassigned_.empty() || !opening_.empty()) return;
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      // With a reader per file, one on its file is ended after its record;
      // told there are no more files, it would start to end by itself (in a
      // sanitized build, its leak check) and be killed halfway.
      if (perWorker_ == 1 && !slots_[i]->given.empty()) continue;
      if (workers_[i].running() && !workers_[i].requestsEnded()) workers_[i].endRequests();
    }
  }

  // The worker in slot I ended or misbehaved: the files it was given go to
  // others. The file it was on fails for REASON, unless it may be read once
  // more (RETRY): a worker taken over by an earlier file may have ended or
  // lied on it, so an innocent file is blamed only when a fresh reader fails
  // on it too.
  void endWorker(std::size_t i, std::string reason, std::vector<FileDone>& done,
                 bool retry = false) {
    Slot& slot = *slots_[i];
    if (!slot.given.empty()) {
      if (retry && !slot.given.front().file.retried) {
        slot.given.front().file.retried = true;
      } else {
        done.push_back(failed(slot.given.front().file.seq, std::move(reason)));
        slot.given.pop_front();
      }
    }
    release(i);
  }

  // The files given to the worker in slot I that it did not get to go back
  // among those not yet given, in order.
  void release(std::size_t i) {
    std::deque<Handed>& given = slots_[i]->given;
    for (Handed& handed : given) addOpened(std::move(handed));
    given.clear();
  }

  // Adds HANDED among the opened files waiting for a worker, in order.
  void addOpened(Handed handed) {
    const auto at = std::upper_bound(
        unassigned_.begin(), unassigned_.end(), handed.file.seq,
        [](std::uint64_t seq, const Handed& other) { return seq < other.file.seq; });
    unassigned_.insert(at, std::move(handed));
  }

  bool startOpener() {
    // As many opens at once as workers read, and two at the least, so that a
    // file on a slow share does not hold up the next.
    if (opener_.start(std::max(2, std::min(config_.jobs, 16)))) return true;
    startError_ = errno;
    broken_ = true;
    return false;
  }

  // What the opener answered: files opened wait for a worker; one that could
  // not be opened is done; what a look-up found goes to identify()'s list. An
  // opener gone (it was killed) is replaced, and asked again for every file
  // it held, but not for the look-ups: false then.
  bool takeOpened(std::vector<FileDone>& done) {
    // Kept from call to call, so that it grows once, not every call.
    std::vector<OpenedInput>& answers = answers_;
    const bool alive = opener_.receive(answers);
    for (OpenedInput& answer : answers) {
      if (answer.lookedUp) {
        if (lookedUp_ == nullptr || lookUps_ == 0) continue;
        for (const auto& id : answer.identities) lookedUp_->push_back(id);
        --lookUps_;
        continue;
      }
      const auto at = opening_.find(answer.seq);
      // Given up on already: it took longer than its budget.
      if (at == opening_.end()) continue;
      if (answer.file.fd) {
        addOpened({std::move(at->second.file), std::move(answer.file.fd), answer.file.size});
      } else {
        done.push_back(failed(answer.seq, std::move(answer.reason)));
      }
      opening_.erase(at);
    }
    const bool answered = !answers.empty();
    // Nothing stays held: a descriptor no file took is closed now.
    answers.clear();
    if (answered) openerEnds_ = 0;
    if (alive) return true;
    opener_.retire();
    // One that ends again and again without an answer (it cannot even
    // start: no descriptor is left for it) is given up on, and the files go
    // on in this process.
    if (++openerEnds_ > kOpenerEnds) {
      broken_ = true;
      whyBroken_ = "the process that opens the files keeps ending";
      return false;
    }
    if (!startOpener()) return false;
    for (const auto& [seq, opening] : opening_) opener_.request(seq, opening.file.path);
    opener_.sendPending();
    return false;
  }

  // Reads what worker I sent and passes on each whole record.
  void readRecords(std::size_t i, std::vector<FileDone>& done) {
    WorkerProcess& worker = workers_[i];
    Slot& slot = *slots_[i];
    char chunk[65536];
    const ssize_t got = ::read(worker.channel(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      // The worker's end: before the record of the file it was on, that
      // file's failure.
      endWorker(i, whyEnded(worker.retire(true)), done, true);
      return;
    }
    slot.reader.append(chunk, static_cast<std::size_t>(got));
    WorkerRecord record;
    for (;;) {
      const RecordReader::Next taken = slot.reader.next(record);
      if (taken == RecordReader::Next::kIncomplete) return;
      if (taken == RecordReader::Next::kMalformed || slot.given.empty() ||
          record.index != static_cast<std::uint32_t>(slot.given.front().file.seq)) {
        worker.retire();
        endWorker(i, "the worker sent a malformed report", done, true);
        return;
      }
      FileDone file;
      file.seq = slot.given.front().file.seq;
      file.read = std::move(record.read);
      closeSoon(std::move(slot.given.front().fd));
      slot.given.pop_front();
      const bool outOfMemory = file.read.outOfMemory;
      done.push_back(std::move(file));
      // The worker stops after running out of memory, and one that was slow
      // (its later records name files now others') or reads a file at a time
      // gets no further file: a new one goes on.
      if (outOfMemory || slot.stuck || monotonicNow() - slot.fileStarted > kSlowFile ||
          config_.isolation == RunConfig::Isolation::kFile) {
        worker.retire();
        release(i);
        return;
      }
      if (!slot.given.empty()) startFile(i, slot.given.front().file.seq);
    }
  }

  // Closes FD, of a file done, with others: files are done in the order
  // their descriptors came, whose numbers then mostly follow each other.
  // As many wait as a packet of the opener's answers holds, or a quarter of
  // the budget when descriptors are few, when they take room from the files
  // to read.
  void closeSoon(UniqueFd fd) {
    done_.push_back(std::move(fd));
    if (done_.size() >= std::clamp<std::size_t>(openBudget_ / 4, 1, kOpenerBatch)) {
      closeAll(done_);
    }
  }

  void checkBudgets(std::size_t i, std::vector<FileDone>& done) {
    Slot& slot = *slots_[i];
    const Nanoseconds now = monotonicNow();
    if (now >= slot.nextCheck) slot.nextCheck = now + slot.watch.interval();
    if (slot.given.empty()) return;
    switch (slot.watch.check(now, workers_[i].cpuTime())) {
      case BudgetWatch::Overrun::kCpu:
        workers_[i].retire();
        endWorker(i, cpuBudgetText(config_.budgets), done);
        break;
      case BudgetWatch::Overrun::kWall:
        workers_[i].retire();
        endWorker(i, wallBudgetText(config_.budgets), done);
        break;
      case BudgetWatch::Overrun::kNone:
        break;
    }
  }

  RunConfig config_;
  std::size_t perWorker_;       // the most files a worker holds at once
  std::deque<Zygote> zygotes_;  // before the workers, which they outlive
  std::size_t nextZygote_ = 0;
  std::vector<WorkerProcess> workers_;
  // Made once, each where it stays: a slot holds descriptors. A vector, as
  // the pool looks over every slot for every file.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<OpenedInput> answers_;    // what takeOpened() took
  std::vector<pollfd> pollReady_;       // what wait() polls
  std::vector<std::size_t> pollOwner_;  // whose each of those is
  std::size_t openBudget_;              // the most files held at once, open or opening
  Opener opener_;
  std::map<std::uint64_t, Opening> opening_;  // by seq
  // identify()'s list, while it waits, and how many paths it waits for.
  std::vector<std::pair<dev_t, ino_t>>* lookedUp_ = nullptr;
  std::size_t lookUps_ = 0;
  std::deque<Handed> unassigned_;      // opened, not given to a worker; in order
  std::vector<UniqueFd> done_;         // of files done, to be closed together
  std::vector<FileDone> finished_;     // done without a worker
  std::vector<FileToRead> notOpened_;  // given while no opener could start
  bool endOfFiles_ = false;
  bool broken_ = false;
  int startError_ = 0;
  std::string whyBroken_;  // when it is no worker that cannot start
  int openerEnds_ = 0;     // ends of the opener in a row without an answer
};

}  // namespace

std::unique_ptr<FileReader> workerReaders(const RunConfig& config) {
  RunConfig limited = config;
  limited.jobs = std::max(1, std::min(config.jobs, kMaxJobs));
  return std::make_unique<WorkerPool>(limited);
}

}  // namespace tagprobe
