// The supervisor's handle on one reader process: its channels, the files
// queued for it, its CPU clock, and its end.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_id.h"
#include "common/unique_fd.h"
#include "supervision/child_process.h"
#include "supervision/zygote_handle.h"

namespace tagprobe {

class ReaderProcess {
 public:
  ReaderProcess() = default;
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;
  ~ReaderProcess() { retire(); }

  enum class Start : unsigned char {
    kStarted,  // it runs
    kNotYet,   // none is forked yet: one is asked for, and comes by ZYGOTE's channel
    kFailed,   // the zygote could not fork one: errno says why
  };
  // Takes a reader forked by ZYGOTE (which must outlive it, and is the Z-th
  // of the pool's), never waiting.
  Start start(Zygote& zygote, std::size_t z);

  // A reader is here, running or ending.
  bool running() const { return process_.running(); }
  // Its channel closed: it has ended, or is about to, and its end is owed by
  // its zygote.
  bool ending() const { return ending_; }
  // Which of the pool's zygotes forked it.
  std::size_t zygote() const { return zygoteIndex_; }
  // The reading end of its records, and the writing end of its files.
  int channel() const { return channel_.get(); }
  int requests() const { return requests_.get(); }
  bool requestsPending() const { return !outgoing_.empty(); }

  // Queues FILE: its path, and FD, the file opened at SIZE_WHEN_OPENED
  // bytes, which the caller keeps open until the reader is done with it or
  // retired. sendPending() sends what is queued.
  void send(FileId file, const std::string& path, int fd, std::int64_t sizeWhenOpened);

  // Sends what the socket takes of the files not yet sent, never waiting.
  // Once a send is refused for too many descriptors in flight, which no
  // poll() reports the end of, none is tried before sendsAt().
  void sendPending(Nanoseconds now);
  // When sends may be tried again after a refusal; 0 when they may now.
  Nanoseconds sendsAt() const { return sendsAt_; }
  // How many of the files queued are not yet sent.
  std::size_t unsent() const;

  // No more files: once those sent are read, the reader ends.
  void endRequests();
  bool requestsEnded() const { return noMoreRequests_; }
  void closeRequestsIfSent();

  // The reader's CPU time so far; zero once it cannot be read.
  Nanoseconds cpuTime() const;

  // Its channel closed: its channels go, and its end is awaited from the
  // zygote, which takeEndStatus() takes.
  void ended();
  // How it ended, as a wait status, once its zygote has said so; it is gone
  // then.
  std::optional<int> takeEndStatus();

  // Kills the reader (it has nothing more to say, and one that closed its
  // channel must not live on), never waiting for it: one waiting on a dead
  // share may not die until the share answers, and is reaped whenever it
  // does. ZYGOTE_GONE, its zygote has gone, which took it along: its bare
  // pid may be another's by now.
  void retire(bool zygoteGone = false);

 private:
  ChildProcess process_;
  Zygote* zygote_ = nullptr;
  UniqueFd channel_;
  UniqueFd requests_;
  // Packets of requests, each with the descriptors of its files.
  struct Packet {
    std::string bytes;
    std::vector<int> fds;
  };
  std::deque<Packet> outgoing_;
  int refusals_ = 0;  // sends refused in a row for too many descriptors in flight
  Nanoseconds sendsAt_{0};
  bool noMoreRequests_ = false;
  bool ending_ = false;
  std::size_t zygoteIndex_ = 0;
  clockid_t cpuClock_ = {};
  bool hasCpuClock_ = false;
};

}  // namespace tagprobe
