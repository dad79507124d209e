#include "helpers/helper_main.h"

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/child_setup.h"
#include "helpers/opener.h"
#include "helpers/zygote.h"
#include "wire/helper_call.h"

namespace tagprobe {

namespace {

// Where a helper finds its channel to the supervisor.
constexpr int kChannel = STDERR_FILENO + 1;

// Whether the channel is the socket the supervisor hands its helpers: a
// name alone does not make a helper.
bool channelIsThere() {
  int type = 0;
  socklen_t size = sizeof type;
  return ::getsockopt(kChannel, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_SEQPACKET;
}

}  // namespace

void runIfHelper(int argc, char** argv) {
  const std::optional<HelperCall> call = helperCallOf(std::vector<std::string>(argv, argv + argc));
  if (!call || !channelIsThere()) return;
  // The supervisor may have gone between its fork and this exec.
  dieWithParent();
  switch (call->kind) {
    case HelperCall::Kind::kOpener:
      runOpener(kChannel, static_cast<int>(call->threads));
    case HelperCall::Kind::kZygote:
      runZygote(kChannel, {call->depth, call->check}, call->oneFile);
  }
  ::_exit(1);
}

}  // namespace tagprobe
