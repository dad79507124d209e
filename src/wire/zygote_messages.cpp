#include "wire/zygote_messages.h"

#include <poll.h>

#include <cerrno>
#include <string>

#include "wire/descriptor_passing.h"

namespace tagprobe {

bool sendZygoteMessage(int channel, const Message& message, const std::vector<int>& fds) {
  const std::string bytes(reinterpret_cast<const char*>(&message), sizeof message);
  for (;;) {
    if (sendPacket(channel, bytes, fds) >= 0) return true;
    if (errno != EAGAIN) return false;
    pollfd writable = {channel, POLLOUT, 0};
    ::poll(&writable, 1, -1);
  }
}

}  // namespace tagprobe
