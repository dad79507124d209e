// The supervisor's handle on a zygote (helpers/zygote.h): readers asked for
// and taken, and how each ended. Nothing here waits on the zygote: what it
// says arrives on its channel, which the pool polls and drain() takes.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/media_info.h"
#include "common/unique_fd.h"
#include "supervision/child_process.h"

namespace tagprobe {

// What the supervisor gets of a reader the zygote forked.
struct SpawnedWorker {
  pid_t pid = -1;
  UniqueFd records;   // the reading end of its records
  UniqueFd requests;  // the writing end of the files it is handed
  UniqueFd pidfd;     // where the kernel has them: signals it without a reused pid
};

class Zygote {
 public:
  Zygote() = default;
  Zygote(const Zygote&) = delete;
  Zygote& operator=(const Zygote&) = delete;
  ~Zygote() { stop(); }

  // Starts the zygote, whose readers read each file to DEPTH, each reader on
  // the CPU it starts on when they read ONE_FILE each; false with errno set
  // when it cannot start.
  bool start(ReadPlan plan, bool oneFile = false);
  bool running() const { return process_.running() && !stopping_; }
  // What to poll for what it says, which drain() takes.
  int channel() const { return channel_.get(); }

  // Takes a reader forked ahead; false when none is ready yet.
  bool take(SpawnedWorker& worker);
  bool hasReady() const { return !ready_.empty(); }

  // Asks for readers to be forked ahead until COUNT are ready or on their
  // way, never waiting.
  void forkAhead(std::size_t count);

  // Takes what has arrived, never waiting: readers forked, forks that
  // failed, readers' ends. False once the zygote is gone or said what it
  // never would; it is stopped then.
  bool drain();

  // Why the last fork it was asked for failed (an errno), once, or 0.
  int takeForkError();
  // Whether a reader it forked was lost for want of room for its channels
  // in this process since the last call: this process is to hold fewer
  // files. The fork counts as one that failed with EMFILE.
  bool takeRanOutOfDescriptors() { return std::exchange(ranOut_, false); }

  // Since when it has owed an answer: a fork asked for, or the end of a
  // reader whose channel closed; Nanoseconds::max() while it owes none. A
  // zygote forks and reaps in well under a millisecond, so one that owes an
  // answer for long is stopped or stuck.
  Nanoseconds owingSince() const;

  // Reader PID's channel closed: its end is to be said, and owed until then.
  void awaitEnd(pid_t pid);
  // How reader PID ended, as a wait status, once the zygote has said it;
  // taken.
  std::optional<int> takeStatus(pid_t pid);

  // Whether it has said reader PID ended, among what has been taken.
  bool saidEnded(pid_t pid) const { return ended_.count(pid) > 0; }

  // Reader PID was killed and its end is of no interest.
  void forget(pid_t pid);

  // Ends the zygote and reaps it; its readers die with it, and are reaped
  // by this process where they are left to it (common/child_setup.h).
  // GRACEFULLY, the readers forked ahead and never taken first get a moment
  // to end by themselves, as their leak check in sanitized builds wants.
  void stop(bool gracefully = true);

 private:
  // Asks for FORKS more readers; false when the zygote cannot be asked now.
  bool ask(std::size_t forks);
  // Reads one message; false when there is none now (or within WAIT_MS), or
  // the zygote is gone.
  bool readOne(int waitMs);
  // Ends the readers forked ahead and never taken, those still being forked
  // among them, waiting a moment for them.
  void endUnusedWorkers();

  ChildProcess process_;
  bool stopping_ = false;
  UniqueFd channel_;
  std::deque<SpawnedWorker> ready_;       // forked ahead, not yet taken
  std::size_t asked_ = 0;                 // forks asked for and not yet answered
  Nanoseconds owingSince_{0};             // when the oldest of those was asked for
  int forkError_ = 0;                     // why the last fork asked for failed
  bool ranOut_ = false;                   // a reader lost for want of room here
  std::map<pid_t, int> ended_;            // statuses not yet taken
  std::map<pid_t, Nanoseconds> awaited_;  // ends owed, since when
  std::set<pid_t> alive_;                 // forked, not said to have ended
  std::set<pid_t> forgotten_;
};

}  // namespace tagprobe
