#include "supervision/reader_fleet.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tagprobe {

ReaderFleet::ReaderFleet(const RunConfig& config, const schedule::Shape& shape) : config_(config) {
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
    if (!zygote.start(config_.depth, oneFile) && error == 0) error = errno;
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

void ReaderFleet::pollZygotes(PollSet& poll) const {
  for (std::size_t z = 0; z < zygotes_.size(); ++z) {
    if (zygotes_[z].running()) poll.add(zygotes_[z].channel(), POLLIN, PollSet::Owner::kZygote, z);
  }
}

void ReaderFleet::drainZygote(std::size_t z) { zygotes_[z].drain(); }

void ReaderFleet::stop() {
  for (const auto& place : places_) place->process.retire();
  for (Zygote& zygote : zygotes_) zygote.stop();
}

}  // namespace tagprobe
