/*
 * Keeps the readers in a fixed number of places, with the zygotes that fork them, and carries out
 * what the schedule's rules decide. A place's queue holds the files handed to its reader, the
 * front one being the file it is on. start() fills a place, hand() adds to its queue, and
 * sendPending() and sendRequests() move the requests out. A reader leaves by ended() when its end
 * has still to be explained, or by retire() at once; releaseQueue() gives files back to the table.
 */
#include "supervision/reader_fleet.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "common/diagnostics.h"
#include "supervision/termination.h"

namespace tagprobe {

namespace {

// Whether PLACE's reader has not been sent even the file it is on: sends
// to it were refused for too many descriptors in flight.
bool notSentItsFile(const ReaderFleet::Place& place) {
  // The unsent requests are taken to be the last of the queue: with three files queued and three
  // unsent, not even the front one has gone; with two unsent, it has.
  return !place.queue.empty() && place.process.unsent() >= place.queue.size();
}

}  // namespace

ReaderFleet::ReaderFleet(const RunConfig& config, const schedule::Shape& shape)
    : config_(config), readerPerFile_(shape.readerPerFile) {
  for (std::size_t z = 0; z < schedule::zygoteCount(shape.readers, shape.readerPerFile); ++z) {
    zygotes_.emplace_back();
  }
  for (std::size_t i = 0; i < shape.readers; ++i) {
    places_.push_back(std::make_unique<Place>(config.budgets));
  }
}

schedule::ReaderView ReaderFleet::view(std::size_t i) const {
  const Place& place = *places_[i];
  schedule::ReaderView view;
  // A reader ending is there no more, but its place is not free until
  // its end is known.
  view.running = place.process.running() && !place.process.ending();
  // The second half keeps out a place whose last start failed or was refused, until its pause is
  // over.
  view.unusable = place.process.ending() || monotonicNow() < place.retryAt;
  view.toldNoMore = place.process.requestsEnded();
  view.gaveUpQueue = place.gaveUpQueue;
  // Its wait for the file it is on, not yet sent, is none of its doing.
  view.held = place.held || notSentItsFile(place);
  view.handedNothing = place.handedNothing;
  view.refills = place.refills;
  view.queued = place.queue.size();
  view.fileStarted = place.fileStarted;
  return view;
}

std::vector<schedule::ReaderView> ReaderFleet::views() const {
  std::vector<schedule::ReaderView> all;
  all.reserve(places_.size());
  for (std::size_t i = 0; i < places_.size(); ++i) all.push_back(view(i));
  return all;
}

ReaderProcess::Start ReaderFleet::start(std::size_t i, FileTable& table) {
  Place& place = *places_[i];
  using Start = ReaderProcess::Start;
  // Stays so when no zygote can be used now but one may be later; the place is then left as it
  // was, with no failure counted.
  Start started = Start::kNotYet;
  int error = 0;
  if (startZygotes()) {
    const std::size_t z = nextZygote();
    started = place.process.start(zygotes_[z].zygote, z);
    if (started == Start::kFailed) {
      // Saved at once, before the calls below can change errno.
      error = errno;
      whyBroken_ = errorText(error);
      // The zygote's own descriptors ran out: another has room.
      if (error == EMFILE && !zygotes_[z].zygote.takeRanOutOfDescriptors()) {
        lostZygote(z, table);
      } else if (error == EMFILE) {
        // Here the shortage is this process's own. It is noted for takeRanOutOfDescriptors() to
        // report, since the zygote has just been asked for it.
        ranOut_ = true;
      }
    } else if (started == Start::kStarted) {
      // It forked: it is sound.
      zygotes_[z].failures = 0;
    }
  } else if (std::all_of(zygotes_.begin(), zygotes_.end(), [](const ZygoteSlot& slot) {
               return schedule::givesUpStarting(slot.failures);
             })) {
    // Only when every zygote has failed too often is this a failure of the start.
    started = Start::kFailed;
  }
  const Nanoseconds now = monotonicNow();
  switch (started) {
    case Start::kStarted:
      place.startFailures = 0;
      place.startRefusals = 0;
      // What a former reader left unfinished must not run into this one's first record.
      place.records = RecordReader(config_.depth);
      place.nextCheck = now + place.watch.interval();
      place.gaveUpQueue = false;
      place.handedNothing = true;
      break;
    case Start::kFailed:
      // Refused while this user's processes have too many descriptors in
      // flight, it is tried again as a refused send is, for as long as
      // they are: they pass, and the zygote is answering.
      if (!schedule::startFailureCounts(error)) {
        // Refusals have a count of their own and leave startFailures alone, so that broken() does
        // not give up on a place because of them.
        place.retryAt = now + schedule::sendPause(++place.startRefusals);
        break;
      }
      // A failure that counts ends the row of refusals: the next one is paused for as the first
      // again.
      place.startRefusals = 0;
      ++place.startFailures;
      place.retryAt = now + schedule::restartPause(place.startFailures);
      break;
    case Start::kNotYet:
      break;
  }
  return started;
}

bool ReaderFleet::takeRanOutOfDescriptors() {
  // The zygote is asked before ranOut_ is looked at: the other way round, || would skip the call
  // once one had run out, and the later zygotes would keep their news for another time.
  for (ZygoteSlot& slot : zygotes_) ranOut_ = slot.zygote.takeRanOutOfDescriptors() || ranOut_;
  return std::exchange(ranOut_, false);
}

bool ReaderFleet::broken() const {
  if (anyRunning()) return false;
  // Every zygote given up on, or every start of a reader failing.
  const bool noZygote = std::all_of(zygotes_.begin(), zygotes_.end(), [](const ZygoteSlot& slot) {
    return !slot.zygote.running() && schedule::givesUpStarting(slot.failures);
  });
  return noZygote || std::all_of(places_.begin(), places_.end(), [](const auto& place) {
           return schedule::givesUpStarting(place->startFailures);
         });
}

Nanoseconds ReaderFleet::nextRetry() const {
  // With nothing to retry this is what is returned, and it leaves the caller's std::min as it was.
  Nanoseconds next = Nanoseconds::max();
  for (const auto& place : places_) {
    if (place->startFailures > 0 || place->startRefusals > 0) next = std::min(next, place->retryAt);
  }
  for (const ZygoteSlot& slot : zygotes_) {
    // A zygote given up on is left out: its restartAt, once past, would make every poll return at
    // once for nothing.
    if (!slot.zygote.running() && slot.failures > 0 && !schedule::givesUpStarting(slot.failures)) {
      next = std::min(next, slot.restartAt);
    }
  }
  return next;
}

bool ReaderFleet::anyRunning() const {
  return std::any_of(places_.begin(), places_.end(),
                     [](const auto& place) { return place->process.running(); });
}

bool ReaderFleet::anyReady() const {
  return std::any_of(zygotes_.begin(), zygotes_.end(), [](const ZygoteSlot& slot) {
    return slot.zygote.running() && slot.zygote.hasReady();
  });
}

void ReaderFleet::startFile(std::size_t i, Nanoseconds now) {
  Place& place = *places_[i];
  // An idle reader has no file to time; addTo() may come here with one when it stops holding it.
  if (place.queue.empty()) return;
  place.fileStarted = now;
  place.watch.started(place.queue.front(), now);
  // An idle reader's check falls due anew, not at once.
  if (place.nextCheck < now) place.nextCheck = now + place.watch.interval();
}

void ReaderFleet::hand(std::size_t i, const FileTable::Entry& entry, Nanoseconds now) {
  Place& place = *places_[i];
  // The descriptor is only lent: the table's entry goes on owning it, and can hand it to another
  // reader if this one ends.
  place.process.send(entry.file.file, entry.file.path, entry.fd.get(), entry.size);
  place.queue.push_back(entry.file.file);
  place.handedNothing = false;
  // Only a file that finds the queue empty starts its clock here; those behind it start theirs
  // when they reach the front.
  if (place.queue.size() == 1) startFile(i, now);
}

BudgetWatch::Overrun ReaderFleet::overrun(std::size_t i, Nanoseconds now) {
  Place& place = *places_[i];
  // The processor time is asked for only when a look is due or the wall deadline has passed. With
  // the check due at 10 s and the deadline at 8 s, a call at 9 s goes on to the check but leaves
  // nextCheck where it is.
  if (now < place.nextCheck && now < place.watch.wallDeadline()) return BudgetWatch::Overrun::kNone;
  if (now >= place.nextCheck) place.nextCheck = now + place.watch.interval();
  return place.watch.check(now, place.process.cpuTime());
}

void ReaderFleet::sendRequests(std::size_t i, Nanoseconds now) {
  // The reader may have ended on an earlier event of the same poll.
  ReaderProcess& reader = places_[i]->process;
  if (!reader.running()) return;
  sendTo(i, now);
  reader.closeRequestsIfSent();
}

void ReaderFleet::sendTo(std::size_t i, Nanoseconds now) {
  Place& place = *places_[i];
  // Noted before sending, as sendPending() changes the count that notSentItsFile() goes by.
  const bool refused = place.process.sendsAt() != Nanoseconds(0) && notSentItsFile(place);
  place.process.sendPending(now);
  // A file whose send was refused is on from when it went.
  if (refused && !notSentItsFile(place)) startFile(i, now);
}

std::optional<std::size_t> ReaderFleet::reading(FileId file) const {
  for (std::size_t i = 0; i < places_.size(); ++i) {
    const Place& place = *places_[i];
    // A file further back in a queue does not count as being read.
    if (place.process.running() && !place.queue.empty() && place.queue.front() == file) return i;
  }
  return std::nullopt;
}

void ReaderFleet::beginRound(std::size_t batch) {
  // With a batch of 8, a queue of 8 refills and one of 9 does not. hand() leaves the mark alone,
  // so it holds for the whole round however many files are added.
  for (const auto& place : places_) place->refills = place->queue.size() <= batch;
}

Nanoseconds ReaderFleet::addTo(PollSet& poll, std::optional<std::size_t> only, Nanoseconds now) {
  Nanoseconds deadline = Nanoseconds::max();
  for (std::size_t i = 0; i < places_.size(); ++i) {
    Place& place = *places_[i];
    if (!place.process.running() || place.process.ending()) continue;
    // Readers left out of the poll are marked held. kNoPlace matches no place, and so holds them
    // all.
    if (only && i != *only) {
      place.held = true;
      continue;
    }
    if (place.held) {
      place.held = false;
      // The time it was held is not charged to its file, whose clock starts anew.
      startFile(i, now);
    }
    poll.add(place.process.channel(), POLLIN, PollSet::Owner::kRecords, i);
    // Nothing more goes to a reader that gave up its queue: the files behind its current one may
    // be another's by now.
    if (place.process.requestsPending() && !place.gaveUpQueue) {
      if (now < place.process.sendsAt()) {
        // Polled before that time, a writable channel would wake the poll at once, over and over;
        // the time goes into the deadline instead.
        deadline = std::min(deadline, place.process.sendsAt());
      } else {
        poll.add(place.process.requests(), POLLOUT, PollSet::Owner::kRequests, i);
      }
    }
    deadline = std::min(deadline,
                        schedule::nextLook(view(i), place.nextCheck, place.watch.wallDeadline()));
  }
  return deadline;
}

void ReaderFleet::sendPending(Nanoseconds now) {
  for (std::size_t i = 0; i < places_.size(); ++i) {
    if (places_[i]->process.running() && !places_[i]->gaveUpQueue) sendTo(i, now);
  }
}

void ReaderFleet::tellNoMore(bool filesComing) {
  for (std::size_t i = 0; i < places_.size(); ++i) {
    if (schedule::toldNoMoreFiles(view(i), filesComing, readerPerFile_)) {
      places_[i]->process.endRequests();
    }
  }
}

void ReaderFleet::releaseQueue(std::size_t i, FileTable& table) {
  std::deque<FileId>& queue = places_[i]->queue;
  for (const FileId file : queue) table.giveBack(file);
  queue.clear();
}

void ReaderFleet::giveUpQueue(std::size_t i, FileTable& table) {
  Place& place = *places_[i];
  place.gaveUpQueue = true;
  // The queue must not be empty, which unblockFront() checks. The front file is set aside while
  // the rest are released: a queue of 5, 6, 7 becomes 5, with 6 and 7 back in the table.
  const FileId current = place.queue.front();
  place.queue.pop_front();
  releaseQueue(i, table);
  place.queue.push_back(current);
}

void ReaderFleet::ended(std::size_t i, FileTable& table) {
  Place& place = *places_[i];
  place.records = RecordReader(config_.depth);
  // An idle reader costs no file its report, so how it ended need not be known. With a file in
  // hand, the place stays taken until settleEnds() has the status.
  if (place.queue.empty()) {
    place.process.retire();
    return;
  }
  place.process.ended();
  const FileId current = place.queue.front();
  place.queue.pop_front();
  releaseQueue(i, table);
  // Kept for endReader(), which fails this file or has it read once more.
  place.queue.push_back(current);
}

// Throws away what the readers still send until their channels close. False means only that a
// terminating signal came; true covers the deadline passed and a failed poll as well as all
// readers gone.
bool ReaderFleet::drain(Nanoseconds deadline, bool stopOnSignal, PollSet& poll) {
  char ignored[4096];
  for (;;) {
    if (stopOnSignal && pendingTermination() != 0) return false;
    poll.clear();
    for (std::size_t i = 0; i < places_.size(); ++i) {
      const ReaderProcess& reader = places_[i]->process;
      if (reader.running() && !reader.ending()) {
        poll.add(reader.channel(), POLLIN, PollSet::Owner::kRecords, i);
      }
    }
    if (poll.empty()) return true;
    if (!poll.wait(deadline)) {
      // Back to the top, where the signal that broke the wait is looked at.
      if (errno == EINTR) continue;
      return true;
    }
    if (poll.ready().empty() || monotonicNow() >= deadline) return true;
    for (const PollSet::Ready& ready : poll.ready()) {
      ReaderProcess& reader = places_[ready.index]->process;
      const ssize_t got = ::read(reader.channel(), ignored, sizeof ignored);
      // A retired reader is missing from the next round's set, which is how the set comes to be
      // empty and the loop ends.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) retire(ready.index);
    }
  }
}

void ReaderFleet::retire(std::size_t i) {
  Place& place = *places_[i];
  place.process.retire();
  // A frame it will never finish may hold as much as a record may be.
  place.records = RecordReader(config_.depth);
}

// The queues stay as they are: no file is given back to the table here.
void ReaderFleet::stop() {
  for (std::size_t i = 0; i < places_.size(); ++i) retire(i);
  for (ZygoteSlot& slot : zygotes_) slot.zygote.stop();
}

}  // namespace tagprobe
