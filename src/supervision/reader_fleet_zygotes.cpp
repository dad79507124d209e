// The fleet's zygotes (reader_fleet.h): started as files come, asked to
// fork ahead, watched for an answer they owe, and replaced when they end or
// stall, the readers they took along read again.
#include <algorithm>
#include <cerrno>

#include "common/diagnostics.h"
#include "supervision/reader_fleet.h"
#include "supervision/scheduler.h"

namespace tagprobe {

bool ReaderFleet::startZygotes() {
  const Nanoseconds now = monotonicNow();
  int error = 0;
  // A reader per file lives for one file: kept on one CPU, its end needs no
  // other CPU told.
  const bool oneFile = config_.isolation == RunConfig::Isolation::kFile;
  bool anyRuns = false;
  for (ZygoteSlot& slot : zygotes_) {
    if (!slot.zygote.running() && !schedule::givesUpStarting(slot.failures) &&
        now >= slot.restartAt && !slot.zygote.start(config_.plan(), oneFile)) {
      if (error == 0) error = errno;
      ++slot.failures;
      slot.restartAt = now + schedule::restartPause(slot.failures);
    }
    anyRuns = anyRuns || slot.zygote.running();
  }
  if (!anyRuns && error != 0) whyBroken_ = errorText(error);
  return anyRuns;
}

// Taken in turn, the zygotes fork their next readers side by side.
std::size_t ReaderFleet::nextZygote() {
  for (const bool wantReady : {true, false}) {
    for (std::size_t k = 1; k <= zygotes_.size(); ++k) {
      const std::size_t z = (nextZygote_ + k) % zygotes_.size();
      const Zygote& zygote = zygotes_[z].zygote;
      if (zygote.running() && (!wantReady || zygote.hasReady())) {
        nextZygote_ = z;
        return z;
      }
    }
  }
  return 0;
}

void ReaderFleet::forkAhead(std::size_t wanted) {
  const auto running = static_cast<std::size_t>(
      std::count_if(zygotes_.begin(), zygotes_.end(),
                    [](const ZygoteSlot& slot) { return slot.zygote.running(); }));
  if (running == 0) return;
  // Each zygote forks its part at once: WANTED in all, the first ones one
  // more when it does not divide.
  std::size_t k = 0;
  for (ZygoteSlot& slot : zygotes_) {
    if (!slot.zygote.running()) continue;
    slot.zygote.forkAhead(wanted / running + (k < wanted % running ? 1 : 0));
    ++k;
  }
}

void ReaderFleet::pollZygotes(PollSet& poll) const {
  for (std::size_t z = 0; z < zygotes_.size(); ++z) {
    const Zygote& zygote = zygotes_[z].zygote;
    if (zygote.running()) poll.add(zygote.channel(), POLLIN, PollSet::Owner::kZygote, z);
  }
}

void ReaderFleet::drainZygote(std::size_t z, FileTable& table) {
  if (!zygotes_[z].zygote.drain()) lostZygote(z, table);
}

Nanoseconds ReaderFleet::watchZygotes(Nanoseconds now, FileTable& table) {
  Nanoseconds next = Nanoseconds::max();
  for (std::size_t z = 0; z < zygotes_.size(); ++z) {
    Zygote& zygote = zygotes_[z].zygote;
    if (!zygote.running()) continue;
    const Nanoseconds owing = zygote.owingSince();
    const Nanoseconds patience = schedule::helperPatience(config_.budgets.wall);
    if (schedule::helperStalled(owing, now, patience)) {
      zygote.stop(false);
      lostZygote(z, table);
    } else if (owing != Nanoseconds::max()) {
      next = std::min(next, owing + patience);
    }
  }
  return next;
}

void ReaderFleet::lostZygote(std::size_t z, FileTable& table) {
  ZygoteSlot& slot = zygotes_[z];
  slot.zygote.stop(false);
  // Started again once a pause has passed, or given up on, when it went
  // without forking a reader.
  ++slot.failures;
  if (schedule::givesUpStarting(slot.failures)) {
    whyBroken_ = "the process that starts the readers keeps ending or stops answering";
  }
  slot.restartAt = monotonicNow() + schedule::restartPause(slot.failures);
  // Its readers died with it: what they held is read again, and no file
  // is to blame.
  for (std::size_t i = 0; i < places_.size(); ++i) {
    Place& place = *places_[i];
    if (!place.process.running() || place.process.zygote() != z) continue;
    place.process.retire(true);
    place.records = RecordReader(config_.depth);
    releaseQueue(i, table);
  }
}

}  // namespace tagprobe
