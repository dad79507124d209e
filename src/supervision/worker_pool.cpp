// The reader processes behind the reader seam: files opened by the opener,
// shared among the readers as descriptors, a record per file back from
// each, in the order each was given its files. The rules of who gets what
// are the scheduler's (scheduler.h); the files' states are the table's
// (file_table.h); this is the loop that carries them out.
#include "supervision/worker_pool.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/diagnostics.h"
#include "common/image_bounds.h"
#include "supervision/budgets.h"
#include "supervision/file_opening.h"
#include "supervision/file_table.h"
#include "supervision/open_file_limit.h"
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
  schedule::Shape shape =
      schedule::shapeFor(readers, perFile, schedule::descriptorBudget(window, soft));
  if (config.check != CheckLevel::kNone) {
    shape.perReader = std::min(shape.perReader, schedule::kCheckedInFlight);
  }
  return shape;
}

class WorkerPool final : public FileReader {
 public:
  explicit WorkerPool(const RunConfig& config)
      : config_(config),
        shape_(shapeOf(config)),
        readers_(config, shape_),
        opening_(std::max(2, std::min(config.jobs, 16)), config.budgets) {
    // The readers of a zygote that dies are left to this process to reap.
    adoptOrphans();
  }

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
    if (file.handed >= 0) {
      // Held open here already: no opener is asked.
      std::string reason;
      OpenedFile opened = openHanded(file.handed, reason);
      if (!opened.fd) {
        finished_.push_back(failure(file.file, std::move(reason)));
        return;
      }
      readers_.startZygotes();
      const FileId id = file.file;
      table_.add(std::move(file), State::kOpening, now);
      table_.opened(id, std::move(opened.fd), opened.size);
      return;
    }
    if (!opening_.open(file)) {
      table_.add(std::move(file), State::kUnopened, now);
      return;
    }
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
    opening_.lookUp(paths, by);
  }

  // The opener lists the folders too, each piece within the wall-clock
  // budget; the pieces come in as the files do.
  void list(ListRequest request) override { opening_.list(request, monotonicNow()); }

  void wait(const WaitFor& until, ReaderNews& news) override {
    reapEnded();
    readers_.watchZygotes(monotonicNow(), table_);
    opening_.watch(monotonicNow(), table_);
    opening_.sendPending();
    readers_.forkAhead(schedule::forksWanted(
        readers_.views(), table_.count(State::kOpened) + table_.count(State::kOpening),
        shape_.readerPerFile, monotonicNow()));
    dispatch();
    if (deliver(news)) return;
    // Called while it holds no file, the caller has files to take and give
    // (records of a whole window that came in one wait leave it so): it gets
    // them in at once rather than after a wait.
    if (until.list < 0 && table_.size() == 0 && !opening_.lookingUp() && !opening_.listing()) {
      return;
    }
    // A signal passed on since the run loop looked: the readers end by it.
    if (pendingTermination() != 0) return;
    unblockFront(until);
    pollOnce(until);
    const Nanoseconds now = monotonicNow();
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      const ReaderFleet::Place& place = readers_.at(i);
      if (!place.process.running() || place.process.ending() || place.held || place.queue.empty()) {
        continue;
      }
      switch (readers_.overrun(i, now)) {
        case BudgetWatch::Overrun::kCpu:
          readers_.retire(i);
          endReader(i, cpuBudgetText(config_.budgets), true);
          break;
        case BudgetWatch::Overrun::kWall:
          readers_.retire(i);
          endReader(i, wallBudgetText(config_.budgets), true);
          break;
        case BudgetWatch::Overrun::kNone:
          break;
      }
      if (schedule::givesUpQueue(readers_.view(i), now)) readers_.giveUpQueue(i, table_);
    }
    // An open that never returns costs its file the wall-clock budget; the
    // opener goes on with the others meanwhile.
    for (std::optional<schedule::Opening> oldest;
         (oldest = table_.earliestOpening()) && now - oldest->since >= config_.budgets.wall;) {
      fail(oldest->file, wallBudgetText(config_.budgets));
    }
    if (opening_.takeRanOutOfDescriptors() || readers_.takeRanOutOfDescriptors()) {
      holdFewerFiles();
    }
    // Asked for again only as there is room for them, a few at a time:
    // the opener answers every file it was asked for at once.
    if (opening_.hasLost() && heldDescriptors() < shape_.openBudget) {
      opening_.askForLost(table_, shape_.openBudget - heldDescriptors());
    }
    // Files whose reader ended or gave them up go to the others, or to a new
    // one.
    if (table_.count(State::kOpened) > 0) dispatch();
    deliver(news);
  }

  std::vector<FileToRead> takeBack() override {
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      readers_.retire(i);
      readers_.releaseQueue(i, table_);
    }
    std::vector<FileToRead> held = table_.takeAll(closing_);
    closeAll(closing_);
    opening_.retire();
    readers_.stop();
    return held;
  }

  // Told there are no more files and given the wall-clock budget, the
  // readers end by themselves, as their leak check in sanitized builds
  // wants; passed a terminating signal, they get the grace to end by it.
  void finish(int signal) override {
    if (signal == 0) {
      readers_.tellNoMore(false);
      if (!readers_.drain(monotonicNow() + config_.budgets.wall, true, poll_)) return;
    } else {
      readers_.drain(monotonicNow() + kTerminationGrace, false, poll_);
    }
    readers_.stop();
    opening_.retire();
  }

 private:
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
    const bool broken = readersBroken_ || opening_.broken();
    const Nanoseconds now = monotonicNow();
    std::optional<LookedUpPaths> lookedUp = opening_.lookedUp(now);
    // A pool that cannot go on leaves its listings to the reader after it.
    if (!broken) {
      for (ListingPiece& piece : opening_.takeListed(now)) news.listed.push_back(std::move(piece));
    }
    // A pool that cannot go on leaves its look-up to the reader after it.
    if (lookedUp && !broken) news.lookedUp = std::move(lookedUp);
    for (FileDone& file : finished_) news.done.push_back(std::move(file));
    finished_.clear();
    if (broken) news.cannotGoOn = opening_.broken() ? opening_.whyBroken() : readers_.whyBroken();
    return !news.done.empty() || news.lookedUp || !news.listed.empty() || news.cannotGoOn;
  }

  // The places whose records are read this round: every one while what the
  // readers sent fits in UNTIL's room; once it does not, only the reader of
  // the file whose turn it is, which the others wait for. While no reader
  // has that file, none is read from, unless it waits for a reader, which
  // only the others' records can free.
  std::optional<std::size_t> readFrom(const WaitFor& until) const {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < readers_.size(); ++i) taken += readers_.at(i).records.heldBytes();
    for (const FileDone& file : finished_) taken += heldBytes(file.read);
    if (taken < until.roomForRecords || !until.front) return std::nullopt;
    if (const std::optional<std::size_t> reading = readers_.reading(*until.front)) return reading;
    const FileTable::Entry* entry = table_.find(*until.front);
    if (entry && entry->state == State::kOpened) return std::nullopt;
    return ReaderFleet::kNoPlace;
  }

  // The file whose turn it is can sit in a reader's queue behind later
  // files (a file read once more goes to any reader when none is fresh):
  // while the bound on what waits holds that reader, it never gets to it,
  // and nothing else is read. The reader gives up the files behind the one
  // it is on, and that file goes to another.
  void unblockFront(const WaitFor& until) {
    if (!until.front || readFrom(until) != ReaderFleet::kNoPlace) return;
    const FileTable::Entry* entry = table_.find(*until.front);
    if (!entry || entry->state != State::kGiven) return;
    const ReaderFleet::Place& place = readers_.at(entry->reader);
    if (!place.process.running() || place.process.ending() || place.gaveUpQueue ||
        place.queue.empty() || place.queue.front() == *until.front) {
      return;
    }
    readers_.giveUpQueue(entry->reader, table_);
    dispatch();
  }

  // One poll over every channel, until UNTIL says or a reader's next look
  // is due, and what came of it.
  void pollOnce(const WaitFor& until) {
    const Nanoseconds now = monotonicNow();
    poll_.clear();
    Nanoseconds deadline = std::min(until.by, readers_.addTo(poll_, readFrom(until), now));
    if (until.list >= 0) poll_.add(until.list, POLLIN, PollSet::Owner::kList);
    readers_.pollZygotes(poll_);
    deadline = std::min({deadline, readers_.nextRetry(), readers_.watchZygotes(now, table_),
                         opening_.watch(now, table_)});
    opening_.addTo(poll_);
    if (const std::optional<schedule::Opening> oldest = table_.earliestOpening()) {
      deadline = std::min(deadline, oldest->since + config_.budgets.wall);
      // Files held back behind an open are sent on after a while of it;
      // past it, what holds them has a time of its own.
      if (table_.count(State::kOpened) > 0 && now < oldest->since + schedule::kSlowFile) {
        deadline = std::min(deadline, oldest->since + schedule::kSlowFile);
      }
    }
    deadline = std::min({deadline, opening_.lookUpDeadline(), opening_.listingDeadline()});
    // Nothing to wait for at all would be a wait for ever: a moment's look
    // instead.
    if (poll_.empty()) deadline = std::min(deadline, now + schedule::kSlowFile);
    if (!poll_.wait(deadline)) return;
    for (const PollSet::Ready& ready : poll_.ready()) {
      switch (ready.owner) {
        case PollSet::Owner::kOpener:
          opening_.takeAnswers(table_, unopened_,
                               table_.count(State::kOpened) + table_.count(State::kGiven) > 0);
          for (FileDone& file : unopened_) fail(file.file, std::move(file.read.error));
          unopened_.clear();
          break;
        case PollSet::Owner::kZygote:
          readers_.drainZygote(ready.index, table_);
          settleEnds();
          break;
        case PollSet::Owner::kList:
          break;
        case PollSet::Owner::kRequests:
          readers_.sendRequests(ready.index, monotonicNow());
          break;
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
    while (!readersBroken_) {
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
      if (!place.process.running()) {
        const ReaderProcess::Start started = readers_.start(*best, table_);
        // Forked meanwhile, it comes by the zygote's channel.
        if (started == ReaderProcess::Start::kNotYet) break;
        if (started == ReaderProcess::Start::kFailed) {
          readersBroken_ = readers_.broken();
          continue;
        }
      }
      readers_.hand(*best, entry, now);
      table_.give(entry.file.file, *best);
    }
    readers_.sendPending(monotonicNow());
    if (endOfFiles_) tellIdleReadersNoMore();
  }

  // With no more files to come, a reader given nothing more is told so.
  void tellIdleReadersNoMore() {
    readers_.tellNoMore(table_.count(State::kOpened) + table_.count(State::kOpening) > 0);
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
    readers_.releaseQueue(i, table_);
  }

  // The readers whose end their zygote has said: the file each was on fails
  // for it, or is read once more.
  void settleEnds() {
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      ReaderProcess& process = readers_.at(i).process;
      if (!process.ending()) continue;
      const std::size_t z = process.zygote();
      if (const std::optional<int> status = process.takeEndStatus()) {
        readers_.retire(i);
        if (WIFEXITED(*status) && WEXITSTATUS(*status) == kWorkerOutOfDescriptors) {
          // Its zygote's limit on open files left it no room for what it
          // was handed: the files go to readers of a zygote with room.
          readers_.releaseQueue(i, table_);
          readers_.replaceZygote(z, table_);
          continue;
        }
        endReader(i, whyEnded(*status));
      }
    }
  }

  // Reads what reader I sent and passes on each whole record.
  void readRecords(std::size_t i) {
    ReaderFleet::Place& place = readers_.at(i);
    char chunk[65536];
    const ssize_t got = ::read(place.process.channel(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      // The reader's end: before the record of the file it was on, that
      // file's failure, once its zygote says how it ended, which it may
      // have said already.
      readers_.ended(i, table_);
      settleEnds();
      return;
    }
    place.records.append(chunk, static_cast<std::size_t>(got));
    WorkerRecord record;
    for (;;) {
      const RecordReader::Next taken = place.records.next(record);
      if (taken == RecordReader::Next::kIncomplete) return;
      if (taken == RecordReader::Next::kMalformed || place.queue.empty() ||
          record.file != place.queue.front()) {
        readers_.retire(i);
        endReader(i, kMalformed);
        return;
      }
      const bool outOfMemory = record.read.outOfMemory;
      const Nanoseconds now = monotonicNow();
      const bool goes =
          schedule::goesAfterRecord(readers_.view(i), now, outOfMemory, shape_.readerPerFile);
      // The size is this side's, as the file was opened: a reader's word on
      // it would be only that.
      if (const FileTable::Entry* entry = table_.find(record.file); entry && entry->size > 0) {
        record.read.fileBytes = static_cast<std::uint64_t>(entry->size);
      }
      refuseImagesLargerThanFile(record.read);
      table_.finish(record.file, closing_);
      closeSoon();
      place.queue.pop_front();
      finished_.push_back({record.file, std::move(record.read)});
      // The reader stops after running out of memory, and one that was slow
      // (its later records name files now others') or reads a file at a time
      // gets no further file: a new one goes on.
      if (goes) {
        readers_.retire(i);
        readers_.releaseQueue(i, table_);
        return;
      }
      readers_.startFile(i, now);
    }
  }

  // The descriptors of files this process holds or is about to: open and
  // waiting for a reader, in a reader's queue, done and waiting to be
  // closed, or on their way from the opener.
  std::size_t heldDescriptors() const {
    return table_.count(State::kOpened) + table_.count(State::kGiven) + closing_.size() +
           table_.count(State::kOpening) - opening_.lostCount();
  }

  // This process ran out of descriptors (its limit lowered since the run
  // began, or set below what its own channels take): it holds no more files
  // at once than the descriptors free now leave room for, one at the least,
  // and closes what waits to be closed.
  void holdFewerFiles() {
    closeAll(closing_);
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const auto top = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 16));
    std::size_t open = 0;
    for (int fd = 0; fd < top; ++fd) open += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    // The files' own descriptors are the room; a few more stay free for a
    // cover and a helper's restart.
    const std::size_t others = open - std::min(open, heldDescriptors());
    constexpr std::size_t kSpare = 4;
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t room = soft > others + kSpare ? soft - others - kSpare : 1;
    shape_.openBudget = std::clamp<std::size_t>(room, 1, shape_.openBudget);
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

  RunConfig config_;
  schedule::Shape shape_;
  ReaderFleet readers_;
  FileTable table_;
  FileOpening opening_;
  PollSet poll_;
  std::vector<FileDone> finished_;  // done, not yet delivered
  std::vector<FileDone> unopened_;  // what the opener could not open, kept to grow once
  std::vector<UniqueFd> closing_;   // of files done, to be closed together
  bool endOfFiles_ = false;
  bool readersBroken_ = false;  // no reader can be started in any place
};

}  // namespace

std::unique_ptr<FileReader> workerReaders(const RunConfig& config) {
  return std::make_unique<WorkerPool>(config);
}

}  // namespace tagprobe
