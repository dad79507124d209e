#include "supervision/reader_fleet.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "supervision/termination.h"

namespace tagprobe {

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
  view.running = place.process.running();
  view.unusable = place.unusable;
  view.toldNoMore = place.process.requestsEnded();
  view.gaveUpQueue = place.gaveUpQueue;
  view.held = place.held;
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

bool ReaderFleet::startZygotes() {
  if (std::any_of(zygotes_.begin(), zygotes_.end(),
                  [](const Zygote& zygote) { return zygote.running(); })) {
    return true;
  }
  int error = 0;
  // A reader per file lives for one file: kept on one CPU, its end needs no
  // other CPU told.
  const bool oneFile = config_.isolation == RunConfig::Isolation::kFile;
  for (Zygote& zygote : zygotes_) {
    if (!zygote.start(config_.plan(), oneFile) && error == 0) error = errno;
  }
  if (std::any_of(zygotes_.begin(), zygotes_.end(),
                  [](const Zygote& zygote) { return zygote.running(); })) {
    return true;
  }
  startError_ = error;
  return false;
}

bool ReaderFleet::start(std::size_t i) {
  if (!startZygotes()) return false;
  Place& place = *places_[i];
  if (!place.process.start(nextZygote())) {
    startError_ = errno;
    return false;
  }
  place.records = RecordReader(config_.depth);
  place.nextCheck = monotonicNow() + place.watch.interval();
  place.gaveUpQueue = false;
  place.handedNothing = true;
  return true;
}

bool ReaderFleet::anyRunning() const {
  return std::any_of(places_.begin(), places_.end(),
                     [](const auto& place) { return place->process.running(); });
}

bool ReaderFleet::anyReady() const {
  return std::any_of(zygotes_.begin(), zygotes_.end(),
                     [](const Zygote& zygote) { return zygote.running() && zygote.hasReady(); });
}

// Taken in turn, the zygotes fork their next readers side by side: the next
// one with a reader ready, else the next running one.
Zygote& ReaderFleet::nextZygote() {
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

void ReaderFleet::forkAhead(std::size_t wanted) {
  const auto running = static_cast<std::size_t>(std::count_if(
      zygotes_.begin(), zygotes_.end(), [](const Zygote& zygote) { return zygote.running(); }));
  if (running == 0) return;
  // Each zygote forks its part at once: WANTED in all, the first ones one
  // more when it does not divide.
  std::size_t k = 0;
  for (Zygote& zygote : zygotes_) {
    if (!zygote.running()) continue;
    zygote.forkAhead(wanted / running + (k < wanted % running ? 1 : 0));
    ++k;
  }
}

void ReaderFleet::startFile(std::size_t i, Nanoseconds now) {
  Place& place = *places_[i];
  if (place.queue.empty()) return;
  place.fileStarted = now;
  place.watch.started(place.queue.front(), now);
  // An idle reader's check falls due anew, not at once.
  if (place.nextCheck < now) place.nextCheck = now + place.watch.interval();
}

void ReaderFleet::hand(std::size_t i, const FileTable::Entry& entry, Nanoseconds now) {
  Place& place = *places_[i];
  place.process.send(entry.file.file, entry.file.path, entry.fd.get(), entry.size);
  place.queue.push_back(entry.file.file);
  place.handedNothing = false;
  if (place.queue.size() == 1) startFile(i, now);
}

BudgetWatch::Overrun ReaderFleet::overrun(std::size_t i, Nanoseconds now) {
  Place& place = *places_[i];
  if (now < place.nextCheck && now < place.watch.wallDeadline()) return BudgetWatch::Overrun::kNone;
  if (now >= place.nextCheck) place.nextCheck = now + place.watch.interval();
  return place.watch.check(now, place.process.cpuTime());
}

void ReaderFleet::sendRequests(std::size_t i) {
  // The reader may have ended on an earlier event of the same poll.
  ReaderProcess& reader = places_[i]->process;
  if (!reader.running()) return;
  reader.sendPending();
  reader.closeRequestsIfSent();
}

std::optional<std::size_t> ReaderFleet::reading(FileId file) const {
  for (std::size_t i = 0; i < places_.size(); ++i) {
    const Place& place = *places_[i];
    if (place.process.running() && !place.queue.empty() && place.queue.front() == file) return i;
  }
  return std::nullopt;
}

void ReaderFleet::beginRound(std::size_t batch) {
  for (const auto& place : places_) place->refills = place->queue.size() <= batch;
}

Nanoseconds ReaderFleet::addTo(PollSet& poll, std::optional<std::size_t> only, Nanoseconds now) {
  Nanoseconds deadline = Nanoseconds::max();
  for (std::size_t i = 0; i < places_.size(); ++i) {
    Place& place = *places_[i];
    if (!place.process.running()) continue;
    if (only && i != *only) {
      place.held = true;
      continue;
    }
    if (place.held) {
      place.held = false;
      startFile(i, now);
    }
    poll.add(place.process.channel(), POLLIN, PollSet::Owner::kRecords, i);
    if (place.process.requestsPending() && !place.gaveUpQueue) {
      poll.add(place.process.requests(), POLLOUT, PollSet::Owner::kRequests, i);
    }
    deadline = std::min(deadline,
                        schedule::nextLook(view(i), place.nextCheck, place.watch.wallDeadline()));
  }
  return deadline;
}

void ReaderFleet::sendPending() {
  for (const auto& place : places_) {
    if (place->process.running() && !place->gaveUpQueue) place->process.sendPending();
  }
}

void ReaderFleet::tellNoMore(bool filesComing) {
  for (std::size_t i = 0; i < places_.size(); ++i) {
    if (schedule::toldNoMoreFiles(view(i), filesComing, readerPerFile_)) {
      places_[i]->process.endRequests();
    }
  }
}

bool ReaderFleet::allUnusable() const {
  return std::all_of(places_.begin(), places_.end(),
                     [](const auto& place) { return place->unusable; });
}

void ReaderFleet::releaseQueue(std::size_t i, FileTable& table) {
  std::deque<FileId>& queue = places_[i]->queue;
  for (const FileId file : queue) table.giveBack(file);
  queue.clear();
}

void ReaderFleet::giveUpQueue(std::size_t i, FileTable& table) {
  Place& place = *places_[i];
  place.gaveUpQueue = true;
  const FileId current = place.queue.front();
  place.queue.pop_front();
  releaseQueue(i, table);
  place.queue.push_back(current);
}

void ReaderFleet::pollZygotes(PollSet& poll) const {
  for (std::size_t z = 0; z < zygotes_.size(); ++z) {
    if (zygotes_[z].running()) poll.add(zygotes_[z].channel(), POLLIN, PollSet::Owner::kZygote, z);
  }
}

void ReaderFleet::drainZygote(std::size_t z) { zygotes_[z].drain(); }

bool ReaderFleet::drain(Nanoseconds deadline, bool stopOnSignal, PollSet& poll) {
  char ignored[4096];
  for (;;) {
    if (stopOnSignal && pendingTermination() != 0) return false;
    poll.clear();
    for (std::size_t i = 0; i < places_.size(); ++i) {
      const ReaderProcess& reader = places_[i]->process;
      if (reader.running()) poll.add(reader.channel(), POLLIN, PollSet::Owner::kRecords, i);
    }
    if (poll.empty()) return true;
    if (!poll.wait(deadline)) {
      if (errno == EINTR) continue;
      return true;
    }
    if (poll.ready().empty() || monotonicNow() >= deadline) return true;
    for (const PollSet::Ready& ready : poll.ready()) {
      ReaderProcess& reader = places_[ready.index]->process;
      const ssize_t got = ::read(reader.channel(), ignored, sizeof ignored);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) reader.retire();
    }
  }
}

int ReaderFleet::retire(std::size_t i, bool wantStatus) {
  Place& place = *places_[i];
  const int status = place.process.retire(wantStatus);
  // A frame it will never finish may hold as much as a record may be.
  place.records = RecordReader(config_.depth);
  return status;
}

void ReaderFleet::stop() {
  for (std::size_t i = 0; i < places_.size(); ++i) retire(i);
  for (Zygote& zygote : zygotes_) zygote.stop();
}

}  // namespace tagprobe
