// The pool's reader places, each with the reader process in it, what it
// was given and its budgets, and the zygotes the readers are forked from.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_id.h"
#include "common/run_config.h"
#include "supervision/budgets.h"
#include "supervision/file_table.h"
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
    int startFailures = 0;       // starts that failed in a row, of those that count
    int startRefusals = 0;       // starts in a row refused for descriptors in flight
    Nanoseconds retryAt{0};      // when a start is tried again after one that failed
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

  // Starts the zygotes that do not run and are due to, each after a pause
  // once it failed, and given up on once it failed too often in a row; false,
  // with whyBroken() set, when none runs. Every reader comes from them, with
  // nothing of this process's memory.
  bool startZygotes();
  // Starts a reader in place I, never waiting; kFailed makes the place wait
  // a while before it is tried again (schedule::restartPause()). A zygote
  // whose descriptors ran out is replaced, its readers' files going back
  // to TABLE.
  ReaderProcess::Start start(std::size_t i, FileTable& table);
  // Whether no reader runs and none can be started: every start failed too
  // often in a row. whyBroken() says why.
  bool broken() const;
  const std::string& whyBroken() const { return whyBroken_; }
  // When a place that failed to start, or a zygote, is due to be tried
  // again; max when none is.
  Nanoseconds nextRetry() const;

  bool anyRunning() const;
  // Whether a running zygote has a reader forked ahead, to be taken at once.
  bool anyReady() const;
  // Has the zygotes fork WANTED readers ahead in all, shared among them.
  void forkAhead(std::size_t wanted);

  // Reader I is on the file at the front of its queue from NOW on.
  void startFile(std::size_t i, Nanoseconds now);

  // Queues the file of ENTRY for reader I, which is on it from NOW on when
  // it holds no other.
  void hand(std::size_t i, const FileTable::Entry& entry, Nanoseconds now);

  // Whether reader I has overrun a budget on its file at NOW, reading its
  // CPU time when that is due.
  BudgetWatch::Overrun overrun(std::size_t i, Nanoseconds now);

  // Sends what reader I's requests take, and ends them once it was told
  // there are no more and all are sent.
  void sendRequests(std::size_t i, Nanoseconds now);

  // The place of the running reader whose file in progress is FILE.
  std::optional<std::size_t> reading(FileId file) const;

  // Marks the places that may be refilled in a round of hand-outs of BATCH.
  void beginRound(std::size_t batch);

  // Adds the channels of the running readers to POLL: each one's records,
  // and its requests while some wait to be sent, but for a reader that gave
  // up its queue or whose sends wait out a refusal. With ONLY, only that
  // place's (none for kNoPlace): the others are held, and what they wait is
  // no time of their files'. Returns when a reader must be looked at next at
  // the latest (schedule::nextLook()), or its sends tried again.
  static constexpr std::size_t kNoPlace = SIZE_MAX;
  Nanoseconds addTo(PollSet& poll, std::optional<std::size_t> only, Nanoseconds now);

  // Sends what the readers' channels take of the files queued for them,
  // never waiting; a reader that gave up its queue is sent nothing more:
  // what waits to be sent to it names files now others'.
  void sendPending(Nanoseconds now);

  // Tells the readers given nothing more that there are no more files, when
  // none are coming (FILES_COMING false); with a reader per file, one on its
  // file is told after its record instead.
  void tellNoMore(bool filesComing);

  // The files queued for reader I go back among those waiting for one in
  // TABLE.
  void releaseQueue(std::size_t i, FileTable& table);
  // Reader I, slow on its file, keeps only that one; the files behind it go
  // back to TABLE for the others, and its own later records are never taken
  // for them: it goes once the file it is on is recorded.
  void giveUpQueue(std::size_t i, FileTable& table);

  // Adds the zygotes' channels to POLL, and takes what zygote Z said. A
  // zygote gone takes its readers along: their files go back to TABLE,
  // blamed for nothing.
  void pollZygotes(PollSet& poll) const;
  void drainZygote(std::size_t z, FileTable& table);
  // Replaces, as drainZygote() would a zygote gone, each zygote that owed an
  // answer too long at NOW (schedule::helperStalled()); when the next one is
  // due to be, at the latest.
  Nanoseconds watchZygotes(Nanoseconds now, FileTable& table);

  // The channel of reader I closed: its files but the one it was on go
  // back to TABLE at once; that one waits for the zygote to say how the
  // reader ended (ReaderProcess::takeEndStatus()). A reader that held no
  // file is retired.
  void ended(std::size_t i, FileTable& table);

  // Retires the reader of place I, which keeps its queue, and lets go of
  // what it had sent of a frame not yet complete.
  void retire(std::size_t i);

  // Replaces zygote Z, as one gone: its readers had no room for the files
  // they were handed, and neither would any other it forks.
  void replaceZygote(std::size_t z, FileTable& table) { lostZygote(z, table); }

  // Whether a reader was lost for want of room for its channels in this
  // process since the last call.
  bool takeRanOutOfDescriptors();

  // Reads and drops what every running reader sends, polling with POLL, and
  // retires each as it ends, until none runs or DEADLINE. False when a
  // terminating signal came meanwhile and STOP_ON_SIGNAL says to leave then.
  bool drain(Nanoseconds deadline, bool stopOnSignal, PollSet& poll);
  // Retires every reader and stops the zygotes.
  void stop();

 private:
  // One of the zygotes, and how its starts went.
  struct ZygoteSlot {
    Zygote zygote;
    int failures = 0;  // ends or failed starts in a row, with no reader forked
    Nanoseconds restartAt{0};
  };
  // The zygote running that forks next: the next one with a reader ready,
  // else the next running one; its index.
  std::size_t nextZygote();
  // Zygote Z is gone or stopped: its readers and their files go back.
  void lostZygote(std::size_t z, FileTable& table);
  // Sends what reader I's channel takes at NOW; the file it is on starts
  // then, when its send was refused before.
  void sendTo(std::size_t i, Nanoseconds now);

  RunConfig config_;
  bool readerPerFile_ = false;
  std::deque<ZygoteSlot> zygotes_;  // before the places, whose readers they outlive
  std::size_t nextZygote_ = 0;
  std::vector<std::unique_ptr<Place>> places_;
  bool ranOut_ = false;
  std::string whyBroken_;
};

}  // namespace tagprobe
