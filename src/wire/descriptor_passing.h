// Packets with descriptors attached, on a SOCK_SEQPACKET socket: how the
// supervisor hands a reader the files it is to read, and how the opener hands
// the supervisor the files it opened.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace tagprobe {

// The most descriptors one packet carries.
constexpr std::size_t kMaxPassedDescriptors = 64;

// Requests go in packets of about kPacketBytes, one wake-up of the other side
// for many files; none is larger than kMaxPacketBytes, which leaves room for
// one path of any length the kernel takes (PATH_MAX) past the usual size.
constexpr std::size_t kPacketBytes = std::size_t{32} * 1024;
constexpr std::size_t kMaxPacketBytes = kPacketBytes + 8192;

// Sends BYTES as one packet on SOCKET with FDS attached (at most
// kMaxPassedDescriptors), never waiting and never raising SIGPIPE. The
// packet's size, or -1 with errno set (EAGAIN: the socket is full).
ssize_t sendPacket(int socket, const std::string& bytes, const std::vector<int>& fds);

// Takes the next packet off SOCKET into INTO (resized to what came, at most
// CAPACITY bytes) and the descriptors it carried into FDS, close-on-exec.
// The packet's size, 0 once the peer is gone, or -1 with errno set (EAGAIN:
// nothing yet, when NON_BLOCKING). A packet cut short of its bytes is
// EMSGSIZE; one cut short of its descriptors (this process had no room for
// them, and the kernel closed the rest) is too, unless DESCRIPTORS_CUT is
// given, which is set then.
ssize_t receivePacket(int socket, std::string& into, std::size_t capacity,
                      std::vector<UniqueFd>& fds, bool nonBlocking = true,
                      bool* descriptorsCut = nullptr);

// A packet taken off a socket, with the descriptors it carried: the first
// ones it was sent with, where this process had no room for the others.
struct ReceivedPacket {
  std::string bytes;
  std::vector<UniqueFd> fds;
  bool descriptorsCut = false;
};

// Takes many small packets in one call: room for MAX_PACKETS packets of at
// most CAPACITY bytes and kMaxPassedDescriptors descriptors each, kept from
// call to call.
class SmallPacketReceiver {
 public:
  SmallPacketReceiver(std::size_t maxPackets, std::size_t capacity);

  // Adds to INTO the packets that have arrived on SOCKET, MAX_PACKETS at
  // most, never waiting. Their number, 0 once the peer is gone, or -1 with
  // errno set (EAGAIN: nothing yet). A packet cut short of its bytes is
  // EMSGSIZE; one cut short of its descriptors says so.
  int receive(int socket, std::vector<ReceivedPacket>& into);

  std::size_t maxPackets() const { return messages_.size(); }

 private:
  union Descriptors {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
  };
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::vector<Descriptors> controls_;
  std::vector<iovec> parts_;
  std::vector<mmsghdr> messages_;
};

}  // namespace tagprobe
