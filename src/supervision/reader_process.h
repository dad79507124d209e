// The supervisor's handle on one reader process: its channels, the files
// queued for it, its CPU clock, and its end.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <deque>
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

  // Starts a reader, forked by ZYGOTE (which must outlive it); false with
  // errno set when none can start.
  bool start(Zygote& zygote);

  bool running() const { return process_.running(); }
  // The reading end of its records, and the writing end of its files.
  int channel() const { return channel_.get(); }
  int requests() const { return requests_.get(); }
  bool requestsPending() const { return !outgoing_.empty(); }

  // Queues FILE: its path, and FD, the file opened at SIZE_WHEN_OPENED
  // bytes, which the caller keeps open until the reader is done with it or
  // retired. sendPending() sends what is queued.
  void send(FileId file, const std::string& path, int fd, std::int64_t sizeWhenOpened);

  // Sends what the socket takes of the files not yet sent, never waiting.
  void sendPending();

  // No more files: once those sent are read, the reader ends.
  void endRequests();
  bool requestsEnded() const { return ending_; }
  void closeRequestsIfSent();

  // The reader's CPU time so far; zero once it cannot be read.
  Nanoseconds cpuTime() const;

  // Kills the reader (it has nothing more to say, and one that closed its
  // channel must not live on), never waiting for it: one waiting on a dead
  // share may not die until the share answers, and the zygote reaps it
  // whenever it does. With WANT_STATUS, for a reader whose channel closed,
  // its wait status, waited for up to a second (-1 when it did not come); a
  // reader that had ended already keeps its own status.
  int retire(bool wantStatus = false);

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
  bool ending_ = false;
  clockid_t cpuClock_ = {};
  bool hasCpuClock_ = false;
};

}  // namespace tagprobe
