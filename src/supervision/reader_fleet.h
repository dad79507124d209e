// The pool's reader places, each with the reader process in it, what it
// was given and its budgets, and the zygotes the readers are forked from.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/file_id.h"
#include "common/run_config.h"
#include "supervision/budgets.h"
#include "supervision/poll_set.h"
#include "supervision/reader_process.h"
#include "supervision/scheduler.h"
#include "supervision/zygote_handle.h"
#include "wire/worker_record.h"

namespace tagprobe {

class ReaderFleet {
 public:
  // One reader's place.
  struct Place {
    explicit Place(const Budgets& budgets) : watch(budgets) {}
    ReaderProcess process;
    RecordReader records;
    BudgetWatch watch;
    std::deque<FileId> queue;    // given, not yet recorded, in order
    Nanoseconds fileStarted{0};  // when the file at the front of the queue started
    Nanoseconds nextCheck{0};    // of the CPU budget
    bool held = false;           // not read from while the records waiting are many bytes
    bool unusable = false;       // no reader could be started in it
    bool gaveUpQueue = false;    // keeps only the file it is on, then goes
    bool handedNothing = true;   // its reader has been handed no file
    bool refills = true;         // may be refilled in this round of hand-outs
  };

  ReaderFleet(const RunConfig& config, const schedule::Shape& shape);

  std::size_t size() const { return places_.size(); }
  Place& at(std::size_t i) { return *places_[i]; }
  const Place& at(std::size_t i) const { return *places_[i]; }

  // What the rules see of the places now.
  std::vector<schedule::ReaderView> views() const;
  schedule::ReaderView view(std::size_t i) const;

  // Starts the zygotes unless one runs; false, with startError() set, when
  // none can start. Every reader comes from them, with nothing of this
  // process's memory; they are started again only once none runs.
  bool startZygotes();
  // Starts a reader in place I; false, with startError() set, when none can.
  bool start(std::size_t i);
  int startError() const { return startError_; }

  bool anyRunning() const;
  // Whether a running zygote has a reader forked ahead, to be taken at once.
  bool anyReady() const;
  // Has the zygotes fork WANTED readers ahead in all, shared among them.
  void forkAhead(std::size_t wanted);

  // Reader I is on the file at the front of its queue from NOW on.
  void startFile(std::size_t i, Nanoseconds now);

  // The place of the running reader whose file in progress is FILE.
  std::optional<std::size_t> reading(FileId file) const;

  // Marks the places that may be refilled in a round of hand-outs of BATCH.
  void beginRound(std::size_t batch);

  // Adds the zygotes' channels to POLL, and takes what zygote Z said.
  void pollZygotes(PollSet& poll) const;
  void drainZygote(std::size_t z);

  // Retires the reader of place I, which keeps its queue.
  void retire(std::size_t i) { places_[i]->process.retire(); }
  // Retires every reader and stops the zygotes.
  void stop();

 private:
  Zygote& nextZygote();

  RunConfig config_;
  std::deque<Zygote> zygotes_;  // before the places, whose readers they outlive
  std::size_t nextZygote_ = 0;
  std::vector<std::unique_ptr<Place>> places_;
  int startError_ = 0;
};

}  // namespace tagprobe
