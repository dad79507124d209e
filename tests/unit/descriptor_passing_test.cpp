// Packets with descriptors come off the socket as they were sent: every
// byte and every descriptor, whatever their size up to the capacity, and a
// packet cut short is said to be.
#include "wire/descriptor_passing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tagprobe {
namespace {

// Two connected ends of a packet socket. SOCK_SEQPACKET keeps each send a packet of its own, which
// the size and cut-short checks rely on.
struct SocketPair {
  SocketPair() {
    int ends[2];
    // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor cannot do
    // that.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    sender = UniqueFd(ends[0]);
    receiver = UniqueFd(ends[1]);
  }
  UniqueFd sender;
  UniqueFd receiver;
};

// Bytes that differ from place to place, so that a shifted copy shows.
std::string bytesOf(std::size_t size) {
  // The pattern repeats every 23 bytes, which does not divide the capacity: the byte at 4096 is
  // 'c', not the 'a' of the start.
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('a' + k % 23);
  return bytes;
}

// A descriptor gets a new number when it is received, so the tests compare inodes instead. Gives 0
// if fstat fails.
ino_t inodeOf(int fd) {
  struct stat st = {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Descriptors of COUNT distinct files, to send.
std::vector<UniqueFd> filesToSend(std::size_t count) {
  std::vector<UniqueFd> files;
  for (std::size_t k = 0; k < count; ++k) {
    files.emplace_back(::open(".", O_RDONLY | O_TMPFILE | O_CLOEXEC, 0600));
    if (!files.back()) files.back() = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  return files;
}

// Only the numbers are copied; FDS still owns the descriptors and must live until they are sent.
std::vector<int> numbersOf(const std::vector<UniqueFd>& fds) {
  std::vector<int> numbers;
  for (const UniqueFd& fd : fds) numbers.push_back(fd.get());
  return numbers;
}

constexpr std::size_t kCapacity = 4096;

TEST(DescriptorPassing, TakesEveryByteAndDescriptorAndSaysWhenAPacketWasCutShort) {
  const struct {
    std::size_t bytes;
    std::size_t fds;
    bool cut;
  } cases[] = {
      {1, 0, false},         {300, 1, false},          {kCapacity - 1, 3, false},
      {kCapacity, 2, false}, {kCapacity + 1, 0, true}, {3 * kCapacity, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.fds << " descriptors");
    SocketPair pair;
    const std::string sent = bytesOf(c.bytes);
    const std::vector<UniqueFd> files = filesToSend(c.fds);
    ASSERT_EQ(sendPacket(pair.sender.get(), sent, numbersOf(files)),
              static_cast<ssize_t>(sent.size()));
    std::string got = "left from before";
    std::vector<UniqueFd> fds;
    const ssize_t size = receivePacket(pair.receiver.get(), got, kCapacity, fds);
    if (c.cut) {
      EXPECT_EQ(size, -1);
      EXPECT_EQ(errno, EMSGSIZE);
      continue;
    }
    ASSERT_EQ(size, static_cast<ssize_t>(sent.size()));
    EXPECT_EQ(got, sent);
    ASSERT_EQ(fds.size(), files.size());
    for (std::size_t k = 0; k < fds.size(); ++k) {
      EXPECT_EQ(inodeOf(fds[k].get()), inodeOf(files[k].get())) << k;
      EXPECT_EQ(::fcntl(fds[k].get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << k;
    }
  }
}

TEST(DescriptorPassing, NothingYetIsEagainAndAPeerGoneIsTheEnd) {
  SocketPair pair;
  std::string got = "left from before";
  std::vector<UniqueFd> fds;
  EXPECT_EQ(receivePacket(pair.receiver.get(), got, kCapacity, fds), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(got, "");
  pair.sender.reset();
  got = "left from before";
  EXPECT_EQ(receivePacket(pair.receiver.get(), got, kCapacity, fds), 0);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(fds.empty());
}

TEST(DescriptorPassing, TakesThePacketsInOrderAtMostAsManyAsItHoldsACall) {
  SocketPair pair;
  const std::vector<std::size_t> sizes = {5, 1, kCapacity, 700, 2};
  std::vector<std::vector<UniqueFd>> files;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    files.push_back(filesToSend(k % 3));
    ASSERT_GT(sendPacket(pair.sender.get(), bytesOf(sizes[k]) + std::to_string(k),
                         numbersOf(files.back())),
              0);
  }
  // One more than the capacity: the last packet is one byte longer.
  SmallPacketReceiver receiver(2, kCapacity + 1);
  std::vector<ReceivedPacket> packets;
  std::vector<int> counts;
  for (int got; (got = receiver.receive(pair.receiver.get(), packets)) > 0;) counts.push_back(got);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(counts, (std::vector<int>{2, 2, 1}));
  ASSERT_EQ(packets.size(), sizes.size());
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(packets[k].bytes, bytesOf(sizes[k]) + std::to_string(k));
    ASSERT_EQ(packets[k].fds.size(), files[k].size());
    for (std::size_t f = 0; f < files[k].size(); ++f) {
      EXPECT_EQ(inodeOf(packets[k].fds[f].get()), inodeOf(files[k][f].get()));
    }
  }
  // A packet longer than its room is said to be cut short.
  ASSERT_GT(sendPacket(pair.sender.get(), bytesOf(kCapacity + 2), {}), 0);
  EXPECT_EQ(receiver.receive(pair.receiver.get(), packets), -1);
  EXPECT_EQ(errno, EMSGSIZE);
}

// A receiver with no room for the descriptors sent (its limit on open files
// reached) gets those it had room for, the first ones, and is told the rest
// were cut, by both ways of receiving; asked not to be told, it sees the
// packet as cut short. Tried in a child, with a limit that leaves room for
// one descriptor.
TEST(DescriptorPassing, DescriptorsThereIsNoRoomForAreSaidToBeCut) {
  const pid_t child = ::fork();
  if (child == 0) {
    SocketPair pair;
    const std::vector<UniqueFd> files = filesToSend(3);
    SmallPacketReceiver receiver(2, kCapacity);
    for (int round = 0; round < 3; ++round) {
      if (sendPacket(pair.sender.get(), "three", numbersOf(files)) != 5) ::_exit(10);
    }
    UniqueFd probe(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const rlimit roomForOne = {static_cast<rlim_t>(probe.get() + 1),
                               static_cast<rlim_t>(probe.get() + 1)};
    // The probe's number is the one left free once it is closed.
    probe.reset();
    if (::setrlimit(RLIMIT_NOFILE, &roomForOne) != 0) ::_exit(11);
    std::string got;
    std::vector<UniqueFd> fds;
    bool cut = false;
    if (receivePacket(pair.receiver.get(), got, kCapacity, fds, true, &cut) != 5) ::_exit(12);
    if (!cut || fds.size() != 1 || inodeOf(fds[0].get()) != inodeOf(files[0].get())) ::_exit(13);
    fds.clear();
    if (receivePacket(pair.receiver.get(), got, kCapacity, fds) != -1 || errno != EMSGSIZE) {
      ::_exit(14);
    }
    fds.clear();
    std::vector<ReceivedPacket> packets;
    if (receiver.receive(pair.receiver.get(), packets) != 1) ::_exit(15);
    if (!packets[0].descriptorsCut || packets[0].fds.size() != 1) ::_exit(16);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed, from 10 on";
}

}  // namespace
}  // namespace tagprobe
