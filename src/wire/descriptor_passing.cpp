#include "wire/descriptor_passing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tagprobe {

namespace {

// Room for the most descriptors a packet carries.
union Control {
  cmsghdr header;
  char bytes[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
};

// Takes the descriptors MESSAGE carried into FDS: whatever came is owned
// here, also from a packet that is then refused.
void takeDescriptors(msghdr& message, std::vector<UniqueFd>& fds) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t k = 0; k < count; ++k) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + k * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
}

}  // namespace

ssize_t sendPacket(int socket, const std::string& bytes, const std::vector<int>& fds) {
  if (fds.size() > kMaxPassedDescriptors) {
    errno = EINVAL;
    return -1;
  }
  iovec part = {const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  Control control = {};
  if (!fds.empty()) {
    message.msg_control = control.bytes;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0 || errno != EINTR) return sent;
  }
}

ssize_t receivePacket(int socket, std::string& into, std::size_t capacity,
                      std::vector<UniqueFd>& fds, bool nonBlocking, bool* descriptorsCut) {
  // Taken into memory nothing has written yet, not into INTO sized to
  // CAPACITY: that would fill every page of it first, where a packet is
  // mostly a fraction of one, and a fresh reader pays for each page it
  // touches.
  const std::unique_ptr<char[]> buffer(new char[capacity]);
  iovec part = {buffer.get(), capacity};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  Control control = {};
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  ssize_t got = 0;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (nonBlocking ? MSG_DONTWAIT : 0));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    into.clear();
    return got;
  }
  into.assign(buffer.get(), static_cast<std::size_t>(got));
  takeDescriptors(message, fds);
  const bool cut = (message.msg_flags & MSG_CTRUNC) != 0;
  if ((message.msg_flags & MSG_TRUNC) != 0 || (cut && !descriptorsCut)) {
    errno = EMSGSIZE;
    return -1;
  }
  if (descriptorsCut) *descriptorsCut = cut;
  return got;
}

SmallPacketReceiver::SmallPacketReceiver(std::size_t maxPackets, std::size_t capacity)
    : capacity_(capacity),
      // Left as it comes: only what packets fill of it is ever touched.
      buffer_(new char[maxPackets * capacity]),
      controls_(maxPackets),
      parts_(maxPackets),
      messages_(maxPackets) {}

int SmallPacketReceiver::receive(int socket, std::vector<ReceivedPacket>& into) {
  // The kernel writes the lengths back: every call starts them anew.
  for (std::size_t k = 0; k < messages_.size(); ++k) {
    parts_[k] = {buffer_.get() + k * capacity_, capacity_};
    messages_[k] = {};
    messages_[k].msg_hdr.msg_iov = &parts_[k];
    messages_[k].msg_hdr.msg_iovlen = 1;
    messages_[k].msg_hdr.msg_control = controls_[k].bytes;
    messages_[k].msg_hdr.msg_controllen = sizeof controls_[k].bytes;
  }
  int got = 0;
  do {
    got = ::recvmmsg(socket, messages_.data(), static_cast<unsigned int>(messages_.size()),
                     MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  bool cut = false;
  for (std::size_t k = 0; k < static_cast<std::size_t>(got); ++k) {
    msghdr& message = messages_[k].msg_hdr;
    ReceivedPacket packet;
    packet.bytes.assign(buffer_.get() + k * capacity_, messages_[k].msg_len);
    takeDescriptors(message, packet.fds);
    packet.descriptorsCut = (message.msg_flags & MSG_CTRUNC) != 0;
    cut = cut || (message.msg_flags & MSG_TRUNC) != 0;
    into.push_back(std::move(packet));
  }
  if (cut) {
    errno = EMSGSIZE;
    return -1;
  }
  return got;
}

}  // namespace tagprobe
