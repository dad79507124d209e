// The reader processes behind the reader seam: files opened by the opener,
// shared among the readers as descriptors, a record per file back from
// each, in the order each was given its files. The rules of who gets what
// are the scheduler's (scheduler.h); the files' states are the table's
// (file_table.h); this is the loop that carries them out.
#include "supervision/worker_pool.h"

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/diagnostics.h"
#include "supervision/budgets.h"
#include "supervision/file_table.h"
#include "supervision/open_file_limit.h"
#include "supervision/opener_handle.h"
#include "supervision/poll_set.h"
#include "supervision/reader_fleet.h"
#include "supervision/scheduler.h"
#include "supervision/termination.h"
#include "wire/worker_record.h"

namespace tagprobe {

namespace {

using State = FileTable::State;

// How long a reader that was passed a terminating signal has to end by it.
constexpr Nanoseconds kTerminationGrace = std::chrono::milliseconds(1500);

// How many times in a row the opener may end without having answered
// anything before the pool gives up on it.
constexpr int kOpenerEnds = 3;

// Why the reader's ending, with wait STATUS (-1 when unknown), cost the file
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

constexpr char kMalformed[] = "the worker sent a malformed report";

// The shape of a pool for CONFIG, its descriptors within the limit on open
// files, which is raised first as far as its window needs.
schedule::Shape shapeOf(const RunConfig& config) {
  const bool perFile = config.isolation == RunConfig::Isolation::kFile;
  const auto readers = static_cast<std::size_t>(std::max(1, std::min(config.jobs, kMaxJobs)));
  const std::size_t window = readers * schedule::kFilesInFlight;
  const std::size_t soft = raiseOpenFileLimit(schedule::wantedOpenFiles(window));
  return schedule::shapeFor(readers, perFile, schedule::descriptorBudget(window, soft));
}

class WorkerPool final : public FileReader {
 public:
  explicit WorkerPool(const RunConfig& config)
      : config_(config), shape_(shapeOf(config)), readers_(config, shape_) {}

  Capacity capacity() const override {
    // The descriptors of files done that wait to be closed count too.
    const std::size_t held = table_.size() + finished_.size() + closing_.size();
    return {held < shape_.openBudget ? shape_.openBudget - held : 0,
            shape_.readers * schedule::kFilesInFlight, false};
  }

  // The file goes to the opener; once it is open, to a reader.
  void give(FileToRead file) override {
    // Longer than any path the kernel takes, and than a request may be.
    if (file.path.size() >= PATH_MAX) {
      finished_.push_back(failure(file.file, errorText(ENAMETOOLONG)));
      return;
    }
    const Nanoseconds now = monotonicNow();
    if (!opener_.running() && !startOpener()) {
      table_.add(std::move(file), State::kUnopened, now);
      return;
    }
    opener_.open(file.file, file.path);
    // Forking the readers can start while the first files are opened.
    readers_.startZygotes();
    table_.add(std::move(file), State::kOpening, now);
  }

  void endOfFiles() override {
    endOfFiles_ = true;
    tellIdleReadersNoMore();
  }

  // A file being opened is in progress too: an open that never returns is
  // the file's own, and shows with its banner.
  bool inProgress(FileId file) const override {
    const FileTable::Entry* entry = table_.find(file);
    return entry && (entry->state == State::kOpening || readers_.reading(file));
  }

  // The opener looks the paths up, with the threads it opens with; the
  // answers come in as the files do.
  void lookUp(std::vector<std::string> paths, Nanoseconds by) override {
    lookUp_ = PendingLookUp{};
    lookUp_->by = by;
    if (!opener_.running() && !startOpener()) {
      // Not one can be looked up: each may name any file.
      lookUp_->waiting = paths.size();
      finishLookUp();
      return;
    }
    for (std::size_t k = 0; k < paths.size(); ++k) {
      // No file has a path this long: it names nothing to keep.
      if (paths[k].size() >= PATH_MAX) continue;
      opener_.lookUp(static_cast<std::uint32_t>(k), paths[k]);
      ++lookUp_->waiting;
    }
  }

  void wait(const WaitFor& until, ReaderNews& news) override {
    reapEnded();
    opener_.sendPending();
    readers_.forkAhead(schedule::forksWanted(
        readers_.views(), table_.count(State::kOpened) + table_.count(State::kOpening),
        shape_.readerPerFile, monotonicNow()));
    dispatch();
    if (deliver(news)) return;
    // Called while it holds no file, the caller has files to take and give
    // (records of a whole window that came in one wait leave it so): it gets
    // them in at once rather than after a wait.
    if (until.list < 0 && table_.size() == 0 && !lookUp_) return;
    // A signal passed on since the run loop looked: the readers end by it.
    if (pendingTermination() != 0) return;
    pollOnce(until);
    Nanoseconds now = monotonicNow();
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      ReaderFleet::Place& place = readers_.at(i);
      if (!place.process.running() || place.held || place.queue.empty()) continue;
      if (now >= place.nextCheck || now >= place.watch.wallDeadline()) checkBudgets(i, now);
      if (schedule::givesUpQueue(readers_.view(i), now)) giveUpQueue(i);
    }
    // An open that never returns costs its file the wall-clock budget; the
    // opener goes on with the others meanwhile.
    for (std::optional<schedule::Opening> oldest;
         (oldest = table_.earliestOpening()) && now - oldest->since >= config_.budgets.wall;) {
      fail(oldest->file, wallBudgetText(config_.budgets));
    }
    if (lookUp_ && now >= lookUp_->by) finishLookUp();
    // Files whose reader ended or gave them up go to the others, or to a new
    // one.
    if (table_.count(State::kOpened) > 0) dispatch();
    deliver(news);
  }

  std::vector<FileToRead> takeBack() override {
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      readers_.retire(i);
      releaseQueue(i);
    }
    std::vector<FileToRead> held = table_.takeAll(closing_);
    closeAll(closing_);
    opener_.retire();
    readers_.stop();
    return held;
  }

  // Told there are no more files and given the wall-clock budget, the
  // readers end by themselves, as their leak check in sanitized builds
  // wants; passed a terminating signal, they get the grace to end by it.
  void finish(int signal) override {
    if (signal == 0) {
      for (std::size_t i = 0; i < readers_.size(); ++i) {
        ReaderProcess& reader = readers_.at(i).process;
        if (reader.running()) reader.endRequests();
      }
      if (!drainUntilEnded(monotonicNow() + config_.budgets.wall, true)) return;
    } else {
      drainUntilEnded(monotonicNow() + kTerminationGrace, false);
    }
    readers_.stop();
    opener_.retire();
  }

 private:
  // The paths of a lookUp(), and what has come of them.
  struct PendingLookUp {
    Nanoseconds by = Nanoseconds::max();
    std::size_t waiting = 0;  // look-ups not yet answered
    LookedUpPaths found;
  };

  static FileDone failure(FileId file, std::string reason) {
    FileDone done;
    done.file = file;
    done.read.error = std::move(reason);
    return done;
  }

  // FILE is done, failed for REASON.
  void fail(FileId file, std::string reason) {
    table_.finish(file, closing_);
    closeSoon();
    finished_.push_back(failure(file, std::move(reason)));
  }

  // Moves what is done, and a look-up answered, into NEWS; whether there
  // was anything.
  bool deliver(ReaderNews& news) {
    if (lookUp_ && lookUp_->waiting == 0) finishLookUp();
    // A pool that cannot go on leaves its look-up to the reader after it.
    if (lookedUp_ && !broken_) news.lookedUp = std::move(lookedUp_);
    lookedUp_.reset();
    for (FileDone& file : finished_) news.done.push_back(std::move(file));
    finished_.clear();
    if (broken_) news.cannotGoOn = whyBroken();
    return !news.done.empty() || news.lookedUp || news.cannotGoOn;
  }

  void finishLookUp() {
    lookUp_->found.unknown = static_cast<int>(lookUp_->waiting);
    lookedUp_ = std::move(lookUp_->found);
    lookUp_.reset();
  }

  std::string whyBroken() const {
    if (!whyBroken_.empty()) return whyBroken_;
    return "cannot start a worker process: " + errorText(startError_);
  }

  // One poll over every channel, until UNTIL says or a reader's next look
  // is due, and what came of it.
  void pollOnce(const WaitFor& until) {
    const Nanoseconds now = monotonicNow();
    // Held back only while that file is being read, by a reader that can
    // finish it: else nothing could move.
    const std::optional<std::size_t> reading =
        until.onlyFor ? readers_.reading(*until.onlyFor) : std::nullopt;
    poll_.clear();
    Nanoseconds deadline = until.by;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      ReaderFleet::Place& place = readers_.at(i);
      if (!place.process.running()) continue;
      // A reader held back sends into its full channel and waits: what it
      // waits is no time of its file's.
      if (reading && i != *reading) {
        place.held = true;
        continue;
      }
      if (place.held) {
        place.held = false;
        readers_.startFile(i, now);
      }
      poll_.add(place.process.channel(), POLLIN, PollSet::Owner::kRecords, i);
      if (place.process.requestsPending() && !place.gaveUpQueue) {
        poll_.add(place.process.requests(), POLLOUT, PollSet::Owner::kRequests, i);
      }
      deadline = std::min(deadline, schedule::nextLook(readers_.view(i), place.nextCheck,
                                                       place.watch.wallDeadline()));
    }
    if (until.list >= 0) poll_.add(until.list, POLLIN, PollSet::Owner::kList);
    readers_.pollZygotes(poll_);
    if (opener_.running()) {
      poll_.add(opener_.channel(),
                static_cast<short>(POLLIN | (opener_.requestsPending() ? POLLOUT : 0)),
                PollSet::Owner::kOpener);
    }
    if (const std::optional<schedule::Opening> oldest = table_.earliestOpening()) {
      deadline = std::min(deadline, oldest->since + config_.budgets.wall);
      // Files held back behind an open are sent on after a while of it.
      if (table_.count(State::kOpened) > 0) {
        deadline = std::min(deadline, oldest->since + schedule::kSlowFile);
      }
    }
    if (lookUp_) deadline = std::min(deadline, lookUp_->by);
    // Nothing to wait for at all would be a wait for ever: a moment's look
    // instead.
    if (poll_.empty()) deadline = std::min(deadline, now + schedule::kSlowFile);
    if (!poll_.wait(deadline)) return;
    for (const PollSet::Ready& ready : poll_.ready()) {
      switch (ready.owner) {
        case PollSet::Owner::kOpener:
          takeOpened();
          break;
        case PollSet::Owner::kZygote:
          readers_.drainZygote(ready.index);
          break;
        case PollSet::Owner::kList:
          break;
        case PollSet::Owner::kRequests: {
          // The reader may have ended on an earlier entry.
          ReaderProcess& reader = readers_.at(ready.index).process;
          if (!reader.running()) break;
          reader.sendPending();
          reader.closeRequestsIfSent();
          break;
        }
        case PollSet::Owner::kRecords:
          if (readers_.at(ready.index).process.running()) readRecords(ready.index);
          break;
      }
    }
  }

  // Gives every file opened and in turn to the reader the rules choose,
  // starting readers as needed; when none can be started at all, the pool
  // is broken.
  void dispatch() {
    // A reader is given files a batch at a time, not one by one: each
    // hand-over wakes it, and costs both sides a system call.
    const std::size_t batch = schedule::batchSize(shape_);
    readers_.beginRound(batch);
    const Nanoseconds now = monotonicNow();
    while (!broken_) {
      const std::optional<FileId> next = table_.firstOpened();
      if (!next || !schedule::inTurn(*next, table_.earliestOpening(), now)) break;
      FileTable::Entry& entry = *table_.find(*next);
      const std::vector<schedule::ReaderView> views = readers_.views();
      // A file read once more goes to a reader that has read nothing, where
      // one can be started.
      const bool fresh = entry.file.retried;
      const bool startsAtOnce = fresh || !readers_.anyRunning() || readers_.anyReady();
      std::optional<std::size_t> best =
          schedule::chooseReader(views, shape_, fresh, startsAtOnce, now);
      if (!best && fresh) best = schedule::chooseReader(views, shape_, false, startsAtOnce, now);
      if (!best) break;
      if (schedule::waitsForBatch(views[*best], table_.count(State::kOpening) > 0, !endOfFiles_,
                                  table_.count(State::kOpened), batch)) {
        break;
      }
      ReaderFleet::Place& place = readers_.at(*best);
      if (!place.process.running() && !readers_.start(*best)) {
        place.unusable = true;
        broken_ = allUnusable();
        startError_ = readers_.startError();
        continue;
      }
      place.process.send(entry.file.file, entry.file.path, entry.fd.get(), entry.size);
      place.queue.push_back(entry.file.file);
      place.handedNothing = false;
      if (place.queue.size() == 1) readers_.startFile(*best, now);
      table_.give(entry.file.file, *best);
    }
    // A reader that gave up its queue is sent nothing more: what waits to be
    // sent to it names files now others'.
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      ReaderFleet::Place& place = readers_.at(i);
      if (place.process.running() && !place.gaveUpQueue) place.process.sendPending();
    }
    if (endOfFiles_) tellIdleReadersNoMore();
  }

  bool allUnusable() {
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      if (!readers_.at(i).unusable) return false;
    }
    return true;
  }

  // With no more files to come, a reader given nothing more is told so.
  void tellIdleReadersNoMore() {
    const bool coming = table_.count(State::kOpened) + table_.count(State::kOpening) > 0;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      if (schedule::toldNoMoreFiles(readers_.view(i), coming, shape_.readerPerFile)) {
        readers_.at(i).process.endRequests();
      }
    }
  }

  // Reader I, slow on its file, keeps only that one; the files behind it go
  // to the others, and its own later records are never taken for them: it is
  // retired once the file it is on is recorded.
  void giveUpQueue(std::size_t i) {
    ReaderFleet::Place& place = readers_.at(i);
    place.gaveUpQueue = true;
    const FileId current = place.queue.front();
    place.queue.pop_front();
    releaseQueue(i);
    place.queue.push_back(current);
  }

  // The files queued for reader I go back among those waiting for one.
  void releaseQueue(std::size_t i) {
    std::deque<FileId>& queue = readers_.at(i).queue;
    for (const FileId file : queue) table_.giveBack(file);
    queue.clear();
  }

  // The reader in place I ended or misbehaved, for REASON: the files it was
  // given go to others. The file it was on fails, unless the rules read it
  // once more (a budget overrun, BUDGET, is the file's own).
  void endReader(std::size_t i, std::string reason, bool budget = false) {
    std::deque<FileId>& queue = readers_.at(i).queue;
    if (!queue.empty()) {
      FileTable::Entry* entry = table_.find(queue.front());
      if (entry && schedule::readsAgain(entry->file.retried, budget)) {
        entry->file.retried = true;
      } else {
        fail(queue.front(), std::move(reason));
        queue.pop_front();
      }
    }
    releaseQueue(i);
  }

  bool startOpener() {
    // As many opens at once as readers read, and two at the least, so that a
    // file on a slow share does not hold up the next.
    if (opener_.start(std::max(2, std::min(config_.jobs, 16)))) return true;
    startError_ = errno;
    broken_ = true;
    return false;
  }

  // What the opener answered: files opened wait for a reader; one that could
  // not be opened is done; what a look-up found goes to the look-up. An
  // opener gone (it was killed) is replaced, and asked again for every file
  // it held, but not for the look-ups, which stay unknown.
  void takeOpened() {
    const bool alive = opener_.receive(answers_, lookedUpAnswers_);
    for (OpenedInput& answer : answers_) {
      const FileTable::Entry* entry = table_.find(answer.file);
      // Given up on already: it took longer than its budget.
      if (!entry || entry->state != State::kOpening) continue;
      if (answer.opened.fd) {
        table_.opened(answer.file, std::move(answer.opened.fd), answer.opened.size);
      } else {
        fail(answer.file, std::move(answer.reason));
      }
    }
    for (LookedUp& found : lookedUpAnswers_) {
      if (!lookUp_ || lookUp_->waiting == 0) continue;
      for (const FileIdentity& id : found.identities) {
        lookUp_->found.ids.emplace_back(static_cast<dev_t>(id.device),
                                        static_cast<ino_t>(id.inode));
      }
      --lookUp_->waiting;
    }
    if (!answers_.empty() || !lookedUpAnswers_.empty()) openerEnds_ = 0;
    // Nothing stays held: a descriptor no file took is closed now.
    answers_.clear();
    lookedUpAnswers_.clear();
    if (alive) return;
    opener_.retire();
    if (lookUp_) finishLookUp();
    // One that ends again and again without an answer (it cannot even
    // start: no descriptor is left for it) is given up on.
    if (++openerEnds_ > kOpenerEnds) {
      broken_ = true;
      whyBroken_ = "the process that opens the files keeps ending";
      return;
    }
    if (!startOpener()) return;
    for (const FileId file : table_.inState(State::kOpening)) {
      opener_.open(file, table_.find(file)->file.path);
    }
    opener_.sendPending();
  }

  // Reads what reader I sent and passes on each whole record.
  void readRecords(std::size_t i) {
    ReaderFleet::Place& place = readers_.at(i);
    char chunk[65536];
    const ssize_t got = ::read(place.process.channel(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      // The reader's end: before the record of the file it was on, that
      // file's failure.
      endReader(i, whyEnded(place.process.retire(true)));
      return;
    }
    place.records.append(chunk, static_cast<std::size_t>(got));
    WorkerRecord record;
    for (;;) {
      const RecordReader::Next taken = place.records.next(record);
      if (taken == RecordReader::Next::kIncomplete) return;
      if (taken == RecordReader::Next::kMalformed || place.queue.empty() ||
          record.file != place.queue.front()) {
        place.process.retire();
        endReader(i, kMalformed);
        return;
      }
      const bool outOfMemory = record.read.outOfMemory;
      const Nanoseconds now = monotonicNow();
      const bool goes =
          schedule::goesAfterRecord(readers_.view(i), now, outOfMemory, shape_.readerPerFile);
      table_.finish(record.file, closing_);
      closeSoon();
      place.queue.pop_front();
      finished_.push_back({record.file, std::move(record.read)});
      // The reader stops after running out of memory, and one that was slow
      // (its later records name files now others') or reads a file at a time
      // gets no further file: a new one goes on.
      if (goes) {
        place.process.retire();
        releaseQueue(i);
        return;
      }
      readers_.startFile(i, now);
    }
  }

  // Closes the descriptors of files done with others: files are done in the
  // order their descriptors came, whose numbers then mostly follow each
  // other. As many wait as a packet of the opener's answers holds, or a
  // quarter of the budget when descriptors are few, when they take room
  // from the files to read.
  void closeSoon() {
    if (closing_.size() >= std::clamp<std::size_t>(shape_.openBudget / 4, 1, kOpenerBatch)) {
      closeAll(closing_);
    }
  }

  void checkBudgets(std::size_t i, Nanoseconds now) {
    ReaderFleet::Place& place = readers_.at(i);
    if (now >= place.nextCheck) place.nextCheck = now + place.watch.interval();
    switch (place.watch.check(now, place.process.cpuTime())) {
      case BudgetWatch::Overrun::kCpu:
        place.process.retire();
        endReader(i, cpuBudgetText(config_.budgets), true);
        break;
      case BudgetWatch::Overrun::kWall:
        place.process.retire();
        endReader(i, wallBudgetText(config_.budgets), true);
        break;
      case BudgetWatch::Overrun::kNone:
        break;
    }
  }

  // Reads and drops what every running reader sends, all in one poll, and
  // retires each as it ends, until none runs or DEADLINE. False when a
  // terminating signal came meanwhile and STOP_ON_SIGNAL says to leave then.
  bool drainUntilEnded(Nanoseconds deadline, bool stopOnSignal) {
    char ignored[4096];
    for (;;) {
      if (stopOnSignal && pendingTermination() != 0) return false;
      poll_.clear();
      for (std::size_t i = 0; i < readers_.size(); ++i) {
        const ReaderProcess& reader = readers_.at(i).process;
        if (reader.running()) poll_.add(reader.channel(), POLLIN, PollSet::Owner::kRecords, i);
      }
      if (poll_.empty()) return true;
      if (!poll_.wait(deadline)) {
        if (errno == EINTR) continue;
        return true;
      }
      if (poll_.ready().empty() || monotonicNow() >= deadline) return true;
      for (const PollSet::Ready& ready : poll_.ready()) {
        ReaderProcess& reader = readers_.at(ready.index).process;
        const ssize_t got = ::read(reader.channel(), ignored, sizeof ignored);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) reader.retire();
      }
    }
  }

  RunConfig config_;
  schedule::Shape shape_;
  ReaderFleet readers_;
  FileTable table_;
  Opener opener_;
  PollSet poll_;
  std::vector<FileDone> finished_;         // done, not yet delivered
  std::vector<UniqueFd> closing_;          // of files done, to be closed together
  std::vector<OpenedInput> answers_;       // kept from call to call, to grow once
  std::vector<LookedUp> lookedUpAnswers_;  // likewise
  std::optional<PendingLookUp> lookUp_;
  std::optional<LookedUpPaths> lookedUp_;  // answered, not yet delivered
  bool endOfFiles_ = false;
  bool broken_ = false;
  int startError_ = 0;
  std::string whyBroken_;  // when it is no reader that cannot start
  int openerEnds_ = 0;     // ends of the opener in a row without an answer
};

}  // namespace

std::unique_ptr<FileReader> workerReaders(const RunConfig& config) {
  return std::make_unique<WorkerPool>(config);
}

}  // namespace tagprobe
