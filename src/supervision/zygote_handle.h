// The supervisor's handle on a zygote (helpers/zygote.h): workers asked for
// and taken, and how each ended.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <set>
#include <string>

#include "common/media_info.h"
#include "common/unique_fd.h"
#include "supervision/child_process.h"

namespace tagprobe {

// What the supervisor gets of a worker the zygote forked.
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

  // Starts the zygote, whose workers read each file to DEPTH, each worker on
  // the CPU it starts on when they read ONE_FILE each; false with errno set
  // when it cannot start.
  bool start(ReadPlan plan, bool oneFile = false);
  bool running() const { return process_.running() && !stopping_; }
  // What to poll for news of the workers' ends, which drain() takes.
  int channel() const { return channel_.get(); }

  // A new worker: one forked ahead, else one forked now; false with errno
  // set when none could be forked (the zygote gone, or the system out of
  // processes).
  bool spawn(SpawnedWorker& worker);
  // Whether spawn() has a worker forked ahead to give at once.
  bool hasReady() const { return !ready_.empty(); }

  // Asks for workers to be forked ahead until COUNT are ready or on their
  // way, never waiting: the zygote forks them while this process goes on.
  void forkAhead(std::size_t count);

  // Takes what has arrived of the workers' ends, never waiting.
  void drain();

  // How worker PID ended, as a wait status: waits up to a second for it
  // (a worker whose channel closed has ended, or is about to); -1 when it
  // did not come.
  int statusOf(pid_t pid);

  // Whether the zygote has said that worker PID ended, after taking what
  // has arrived, never waiting.
  bool saidEnded(pid_t pid);

  // Worker PID was killed and its end is of no interest.
  void forget(pid_t pid);

  // Ends the zygote and reaps it; its workers die with it.
  void stop();

 private:
  // Asks for FORKS more workers; false when the zygote cannot be asked.
  bool ask(std::size_t forks);
  // Reads one message; false when there is none now (or within WAIT_MS).
  bool readOne(int waitMs);
  // Ends the workers forked ahead and never taken, those still being forked
  // among them, waiting a moment for them.
  void endUnusedWorkers();

  ChildProcess process_;
  bool stopping_ = false;
  UniqueFd channel_;
  std::deque<SpawnedWorker> ready_;  // forked ahead, not yet taken
  std::size_t asked_ = 0;            // forks asked for and not yet answered
  int forkError_ = 0;                // why the last fork asked for failed
  std::map<pid_t, int> ended_;       // statuses not yet asked for
  std::set<pid_t> forgotten_;
};

}  // namespace tagprobe
