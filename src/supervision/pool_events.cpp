// What a poll brings the pool (pool.h): the opener's answers, the zygotes'
// news, records and the ends of readers, and the hand-out of files opened to
// the readers the scheduler chooses.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/image_bounds.h"
#include "supervision/budgets.h"
#include "supervision/pool.h"
#include "wire/worker_record.h"

namespace tagprobe {

namespace {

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

}  // namespace

std::optional<std::size_t> WorkerPool::readFrom(const WaitFor& until) const {
  std::size_t taken = 0;
  for (std::size_t i = 0; i < readers_.size(); ++i) taken += readers_.at(i).records.heldBytes();
  for (const FileDone& file : finished_) taken += heldBytes(file.read);
  if (taken < until.roomForRecords || !until.front) return std::nullopt;
  if (const std::optional<std::size_t> reading = readers_.reading(*until.front)) return reading;
  const FileTable::Entry* entry = table_.find(*until.front);
  if (entry && entry->state == State::kOpened) return std::nullopt;
  return ReaderFleet::kNoPlace;
}

void WorkerPool::unblockFront(const WaitFor& until) {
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

void WorkerPool::pollOnce(const WaitFor& until) {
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

void WorkerPool::dispatch() {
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

void WorkerPool::endReader(std::size_t i, std::string reason, bool budget) {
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

void WorkerPool::settleEnds() {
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

void WorkerPool::readRecords(std::size_t i) {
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

void WorkerPool::holdFewerFiles() {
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

void WorkerPool::closeSoon() {
  if (closing_.size() >= std::clamp<std::size_t>(shape_.openBudget / 4, 1, kOpenerBatch)) {
    closeAll(closing_);
  }
}

}  // namespace tagprobe
