#include "write/output.h"
#include "common/fd_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/support.h"

namespace tagprobe {
namespace {

// A socket pair that keeps the bounds of each write(2): every message read
// from the other end is one write.
struct Writes {
  Writes() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    writer = UniqueFd(ends[0]);
    reader = UniqueFd(ends[1]);
  }
  // The writes made since the last call, one string each.
  std::vector<std::string> taken() {
    std::vector<std::string> writes;
    std::string chunk(1 << 17, '\0');
    for (;;) {
      const ssize_t got = ::recv(reader.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (got < 0) break;
      writes.emplace_back(chunk.data(), static_cast<std::size_t>(got));
    }
    return writes;
  }
  UniqueFd writer, reader;
};

using Strings = std::vector<std::string>;

TEST(Output, WritesOncePerFlushAndNothingBefore) {
  Writes writes;
  FdOutputBuffer buffer(writes.writer.get());
  std::ostream out(&buffer);
  out << "first line\n"
      << "second line\n";
  EXPECT_EQ(writes.taken(), Strings{});
  out.flush();
  EXPECT_EQ(writes.taken(), Strings{"first line\nsecond line\n"});
  out << "third\n" << std::flush;
  out << "fourth\n" << std::flush;
  EXPECT_EQ(writes.taken(), (Strings{"third\n", "fourth\n"}));
  out.flush();
  EXPECT_EQ(writes.taken(), Strings{}) << "an empty flush writes nothing";
  EXPECT_EQ(buffer.error(), 0);
}

TEST(Output, AFullBufferGoesOutWholeAndTheRestAtTheEnd) {
  Writes writes;
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += "line " + std::to_string(i) + "\n";
  {
    FdOutputBuffer buffer(writes.writer.get());
    std::ostream out(&buffer);
    for (const char ch : text) out.put(ch);
    // Whatever is still buffered goes out when the buffer goes.
  }
  const Strings got = writes.taken();
  std::string joined;
  for (const std::string& write : got) joined += write;
  EXPECT_EQ(joined, text);
  // A buffer's worth at a time, not a write per character or per overflow.
  ASSERT_GE(got.size(), 2U);
  EXPECT_GE(got[0].size(), 4096U);
  for (std::size_t i = 1; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].size(), got[0].size());
}

TEST(Output, TheFirstErrorIsKeptAndLaterOutputDropped) {
  // Standard output on /dev/full, then, on the same descriptor, a socket that
  // could be written: nothing more may reach it.
  Writes writes;
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  const UniqueFd fd(::fcntl(full.get(), F_DUPFD_CLOEXEC, 10));
  FdOutputBuffer buffer(fd.get());
  std::ostream out(&buffer);
  out << "lost\n" << std::flush;
  EXPECT_EQ(buffer.error(), ENOSPC);
  EXPECT_TRUE(out.bad());
  ASSERT_EQ(::dup3(writes.writer.get(), fd.get(), O_CLOEXEC), fd.get());
  out.clear();
  out << "dropped\n" << std::flush;
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(buffer.error(), ENOSPC);
  EXPECT_EQ(writes.taken(), Strings{});
}

TEST(Output, AClosedPipeIsAnErrorOnceSigpipeIsIgnored) {
  // The tool dies of SIGPIPE like any filter; with the signal ignored, as a
  // caller may leave it, the write fails instead.
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  const UniqueFd writer(ends[1]);
  {
    FdOutputBuffer buffer(writer.get());
    std::ostream out(&buffer);
    out << "gone\n" << std::flush;
    EXPECT_EQ(buffer.error(), EPIPE);
    out << "more\n" << std::flush;
    EXPECT_EQ(buffer.error(), EPIPE);
  }
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// Runs BODY in a child process, whose resource limits and signal handlers
// the test may change, and returns its exit status.
template <typename Body>
int inChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Output, AfterAShortWriteItWritesTheRestAndReportsWhatStoppedIt) {
  // Under a file size limit, the write that crosses it is cut short, and the
  // next one fails with EFBIG.
  testing_support::TempDir dir;
  const std::string path = dir / "out";
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const int status = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return writeAll(fd.get(), bytes.data(), bytes.size());
  });
  EXPECT_EQ(status, EFBIG);
  EXPECT_EQ(testing_support::readFile(path), bytes.substr(0, 4096));
}

void onAlarm(int) {}

TEST(Output, WritesEverythingThroughSignalsThatCutWritesShort) {
  // A blocking write to a full pipe that a signal interrupts returns what it
  // had written, or fails with EINTR when that was nothing; either way the
  // reader must see every byte once and in order.
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 4093);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]), writer(ends[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    reader.reset();
    struct sigaction alarm = {};
    alarm.sa_handler = onAlarm;  // no SA_RESTART: the write is interrupted
    ::sigaction(SIGALRM, &alarm, nullptr);
    const itimerval often{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &often, nullptr);
    ::_exit(writeAll(writer.get(), bytes.data(), bytes.size()));
  }
  writer.reset();
  std::string got;
  std::string chunk(1000, '\0');
  for (ssize_t n; (n = ::read(reader.get(), chunk.data(), chunk.size())) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

}  // namespace
}  // namespace tagprobe
