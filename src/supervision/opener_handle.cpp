#include "supervision/opener_handle.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "helpers/opener.h"
#include "supervision/child_process.h"
#include "wire/frames.h"

namespace tagprobe {

bool Opener::start(int threads) {
  pid_ = startHelper(channel_, [&](int channel) { runOpener(channel, threads); });
  return pid_ > 0;
}

void Opener::request(std::uint64_t seq, const std::string& path) {
  if (outgoing_.empty() || outgoing_.back().size() >= kPacketBytes) outgoing_.emplace_back();
  std::string& packet = outgoing_.back();
  const std::size_t start = beginFrame(packet);
  packet.append(reinterpret_cast<const char*>(&seq), sizeof seq);
  packet += path;
  endFrame(packet, start);
}

void Opener::identify(std::uint64_t key, const std::string& path) { request(key | kLookUp, path); }

void Opener::sendPending() {
  std::size_t sent = 0;
  while (sent < outgoing_.size() && channel_ &&
         sendPacket(channel_.get(), outgoing_[sent], {}) >= 0) {
    ++sent;
  }
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(sent));
}

namespace {

// Adds the answer in PAYLOAD to ANSWERS, with the next of FDS when it is of
// a file opened; false for an answer the opener would never send.
bool takeAnswer(std::string_view payload, std::vector<UniqueFd>& fds, std::size_t& nextFd,
                std::vector<OpenedInput>& answers) {
  AnswerHead head = {};
  if (payload.size() < sizeof head) return false;
  std::memcpy(&head, payload.data(), sizeof head);
  const std::string_view rest = payload.substr(sizeof head);
  OpenedInput opened;
  opened.seq = head.seq;
  if ((head.seq & kLookUp) != 0) {
    opened.seq = head.seq & ~kLookUp;
    opened.lookedUp = true;
    if (head.size >= 1) opened.identities.emplace_back(head.device, head.inode);
    std::uint64_t ids[2] = {};
    if (head.size == 2 && rest.size() == sizeof ids) {
      std::memcpy(ids, rest.data(), sizeof ids);
      opened.identities.emplace_back(ids[0], ids[1]);
    }
  } else if (!rest.empty()) {
    opened.reason = std::string(rest);
  } else {
    // An answer without a reason is of a file opened: its descriptor came.
    if (nextFd >= fds.size()) return false;
    opened.file.fd = std::move(fds[nextFd++]);
    opened.file.size = static_cast<off_t>(head.size);
    opened.file.device = static_cast<dev_t>(head.device);
    opened.file.inode = static_cast<ino_t>(head.inode);
  }
  answers.push_back(std::move(opened));
  return true;
}

}  // namespace

bool Opener::receive(std::vector<OpenedInput>& answers) {
  if (!channel_) return false;
  std::vector<ReceivedPacket> packets;
  for (;;) {
    packets.clear();
    const int got = answers_.receive(channel_.get(), packets);
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    for (ReceivedPacket& packet : packets) {
      // The opener sends no empty packet: one is the end of the channel,
      // once the opener is gone.
      if (packet.bytes.empty()) return false;
      std::string_view bytes = packet.bytes;
      std::size_t nextFd = 0;
      while (!bytes.empty()) {
        std::uint32_t size = 0;
        if (bytes.size() < sizeof size) return false;
        std::memcpy(&size, bytes.data(), sizeof size);
        bytes.remove_prefix(sizeof size);
        if (bytes.size() < size || !takeAnswer(bytes.substr(0, size), packet.fds, nextFd, answers))
          return false;
        bytes.remove_prefix(size);
      }
      if (nextFd != packet.fds.size()) return false;
    }
    if (static_cast<std::size_t>(got) < answers_.maxPackets()) return true;
  }
}

void Opener::retire() {
  if (pid_ <= 0) return;
  channel_.reset();
  outgoing_.clear();
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
}

}  // namespace tagprobe
