// The supervisor's handle on the opener (helpers/opener.h): the paths it is
// to open or look up go out, the files it opened come back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "inputs/input_file.h"
#include "wire/descriptor_passing.h"
#include "wire/opener_messages.h"

namespace tagprobe {

// What the opener says of one file: the file opened, or why it could not be.
// For a file only looked up (identify()), which files its path names
// instead: the entry itself, as lstat() sees it, and for a link the file it
// leads to; none when it could not be looked up.
struct OpenedInput {
  std::uint64_t seq = 0;
  OpenedFile file;  // empty when it could not be opened
  std::string reason;
  bool lookedUp = false;  // an answer to identify()
  std::vector<std::pair<dev_t, ino_t>> identities;
};

// The supervisor's handle on the opener.
class Opener {
 public:
  Opener() = default;
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  ~Opener() { retire(); }

  // Starts the opener with THREADS opening at once (more while some are
  // stuck); false with errno set when it cannot start.
  bool start(int threads);
  bool running() const { return pid_ > 0; }
  // Its process, while it runs: for the tests that end it.
  pid_t pid() const { return pid_; }
  // What to poll for its answers.
  int channel() const { return channel_.get(); }

  // Queues the path of file SEQ; sendPending() sends what is queued, never
  // waiting. requestsPending() while some of it is not sent.
  void request(std::uint64_t seq, const std::string& path);
  // Queues the look-up of PATH, answered as KEY with lookedUp set; KEY is
  // below 2^63.
  void identify(std::uint64_t key, const std::string& path);
  void sendPending();
  bool requestsPending() const { return !outgoing_.empty(); }

  // Takes every answer that has arrived into ANSWERS, never waiting; false
  // once the opener is gone.
  bool receive(std::vector<OpenedInput>& answers);

  // Kills it and forgets it, without waiting: one stuck in a dead share
  // dies when the share answers, and is reaped by whoever inherits it.
  void retire();

 private:
  pid_t pid_ = -1;
  UniqueFd channel_;
  std::vector<std::string> outgoing_;  // packets not yet sent
  // Answers come in many packets while files are opened one at a time:
  // many of them are taken at a call.
  SmallPacketReceiver answers_{16, kAnswerPacketBytes};
};

}  // namespace tagprobe
