// The reader processes behind the reader seam: files opened by the opener,
// shared among the readers as descriptors, a record per file back from
// each, in the order each was given its files. This file is what the run
// loop asks of the pool (pool.h); pool_events.cpp, what a poll brings.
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
#include "supervision/pool.h"
#include "supervision/reader_fleet.h"
#include "supervision/scheduler.h"
#include "supervision/termination.h"
#include "wire/worker_record.h"

namespace tagprobe {

namespace {

// How long a reader that was passed a terminating signal has to end by it.
constexpr Nanoseconds kTerminationGrace = std::chrono::milliseconds(1500);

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

}  // namespace

WorkerPool::WorkerPool(const RunConfig& config)
    : config_(config),
      shape_(shapeOf(config)),
      readers_(config, shape_),
      opening_(std::max(2, std::min(config.jobs, 16)), config.budgets) {
  // The readers of a zygote that dies are left to this process to reap.
  adoptOrphans();
}

void WorkerPool::give(FileToRead file) {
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

void WorkerPool::wait(const WaitFor& until, ReaderNews& news) {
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

std::vector<FileToRead> WorkerPool::takeBack() {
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

void WorkerPool::finish(int signal) {
  if (signal == 0) {
    readers_.tellNoMore(false);
    if (!readers_.drain(monotonicNow() + config_.budgets.wall, true, poll_)) return;
  } else {
    readers_.drain(monotonicNow() + kTerminationGrace, false, poll_);
  }
  readers_.stop();
  opening_.retire();
}

void WorkerPool::fail(FileId file, std::string reason) {
  table_.finish(file, closing_);
  closeSoon();
  finished_.push_back(failure(file, std::move(reason)));
}

bool WorkerPool::deliver(ReaderNews& news) {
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

std::unique_ptr<FileReader> workerReaders(const RunConfig& config) {
  return std::make_unique<WorkerPool>(config);
}

}  // namespace tagprobe
