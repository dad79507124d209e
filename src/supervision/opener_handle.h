// The supervisor's handle on the opener (helpers/opener.h): the paths it is
// to open or look up go out, the files it opened come back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_id.h"
#include "common/folder_listing.h"
#include "common/unique_fd.h"
#include "inputs/input_file.h"
#include "supervision/child_process.h"
#include "wire/descriptor_passing.h"
#include "wire/opener_messages.h"

namespace tagprobe {

// What the opener says of one file: the file opened, or why it could not be.
struct OpenedInput {
  FileId file;
  OpenedFile opened;  // empty when it could not be opened
  std::string reason;
};

// What a look-up found: which files the path of look-up KEY names, the entry
// itself as lstat() sees it and for a link the file it leads to; none when
// it could not be looked up.
struct LookedUp {
  std::uint32_t key = 0;
  std::vector<FileIdentity> identities;
};

class Opener {
 public:
  // Starts the opener with THREADS opening at once (more while some are
  // stuck); false with errno set when it cannot start.
  bool start(int threads);
  bool running() const { return process_.running(); }
  // Its process, while it runs: for the tests that end it.
  pid_t pid() const { return process_.pid(); }
  // What to poll for its answers.
  int channel() const { return channel_.get(); }

  // Queues the path of FILE to open, or of look-up KEY; sendPending() sends
  // what is queued, never waiting. requestsPending() while some of it is not
  // sent.
  // BENEATH: the folder walked the file must lie beneath, or empty.
  void open(FileId file, const std::string& path, const std::string& beneath = {});
  void lookUp(std::uint32_t key, const std::string& path);
  // Asks for REQUEST's folder listed, as listing KEY (REQUEST's own key
  // aside).
  void list(std::uint32_t key, const ListRequest& request);
  // Asks whether it is there: it answers at once, whatever its threads do.
  void ping();
  void sendPending();
  bool requestsPending() const { return !outgoing_.empty(); }

  // Takes every answer that has arrived, never waiting; false once the
  // opener is gone, or has sent what it never would. A file opened whose
  // descriptor this process had no room for goes to LOST; pieces of
  // listings to LISTED, keyed as list() keyed them.
  bool receive(std::vector<OpenedInput>& opened, std::vector<LookedUp>& lookedUp,
               std::vector<FileId>& lost, std::vector<ListingPiece>& listed);
  // When it last sent anything, or was started.
  Nanoseconds lastHeard() const { return lastHeard_; }

  // Kills it and forgets it, without waiting: one stuck in a dead share
  // dies when the share answers, and is reaped then.
  void retire();

 private:
  void queue(const OpenRequest& request);

  ChildProcess process_;
  UniqueFd channel_;
  Nanoseconds lastHeard_{0};
  std::vector<std::string> outgoing_;  // packets not yet sent
  // Answers come in many packets while files are opened one at a time:
  // many of them are taken at a call.
  SmallPacketReceiver answers_{16, kAnswerPacketBytes};
};

}  // namespace tagprobe
