/*
 * Exercises the opening of input files, plain and beneath a walked folder, and the counting of
 * looks by ReadHints, on real files, links, sockets and FIFOs in a temporary directory of the
 * test's own. A refusal shows as an OpenedFile whose fd tests false, with the cause in the reason
 * string, so the tests compare that text exactly. The last test passes OpenedFile values to one
 * ReadHints whose count carries over from step to step, so its steps depend on their order.
 */
#include "inputs/input_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(InputFile, ARegularFileIsOpenedReadOnlyAndNotInherited) {
  TempDir dir;
  writeFile(dir / "song.mp3", "twelve bytes");
  ASSERT_EQ(::symlink("song.mp3", (dir / "link.mp3").c_str()), 0);
  // The link's target is relative to the link's own folder, so both paths reach the same twelve
  // bytes: a symlink to a regular file is accepted.
  for (const std::string& path : {dir / "song.mp3", dir / "link.mp3"}) {
    std::string reason = "unset";
    const OpenedFile file = openInput(path.c_str(), reason);
    ASSERT_TRUE(file.fd) << path << ": " << reason;
    EXPECT_EQ(file.size, 12);
    // F_GETFL returns status flags along with the access mode, so the mode has to be masked out
    // before it is compared.
    EXPECT_EQ(::fcntl(file.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(::fcntl(file.fd.get(), F_GETFD) & FD_CLOEXEC) << "a worker must not inherit it";
    char bytes[12];
    EXPECT_EQ(::pread(file.fd.get(), bytes, sizeof bytes, 0), 12);
  }
}

TEST(InputFile, WhatIsNoRegularFileIsRefusedWithItsReason) {
  TempDir dir;
  writeFile(dir / "file", "");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (dir / "to folder").c_str()), 0);
  // Binding a Unix socket creates its file, which stays after the descriptor is closed. The length
  // check is strict because strcpy also needs room for the terminating NUL in sun_path.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listening);
  // "file/below" treats a regular file as a folder, hence the different system message. /dev/null
  // could be opened without trouble, so its refusal has to come from its file type.
  const struct {
    std::string path, reason;
  } cases[] = {
      {"", "No such file or directory"},
      {dir / "missing", "No such file or directory"},
      {dir / "dangling", "No such file or directory"},
      {dir / "file/below", "Not a directory"},
      {dir / "folder", "Is a directory (use -r to walk it)"},
      {dir / "to folder", "Is a directory (use -r to walk it)"},
      {dir / "fifo", "not a regular file"},
      {socketPath, "not a regular file"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(openInput(c.path.c_str(), reason).fd) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
}

TEST(InputFile, AFifoIsRefusedWithoutBeingOpened) {
  // Opening a FIFO for reading would let a writer waiting on it go on, and
  // without O_NONBLOCK would wait for one: it must not be opened at all.
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Non-blocking, so that reading with no event queued fails at once instead of hanging the test.
  // The watch is in place before openInput runs, or an open could be missed.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

  // A writer that says when its open() has returned.
  int said[2];
  ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
  // The child blocks in open until the FIFO has a reader, then sends one byte through the pipe. It
  // leaves by _exit so that exit handlers copied from the test process do not run twice.
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ::_exit(fd >= 0 && ::write(said[1], "o", 1) == 1 ? 0 : 1);
  }
  ::close(said[1]);

  std::string reason;
  EXPECT_FALSE(openInput(fifo.c_str(), reason).fd);
  EXPECT_EQ(reason, "not a regular file");
  // Room for one event and a name of the greatest length. Too small a buffer would make read fail
  // as well, which would look the same as no event.
  char event[sizeof(inotify_event) + 256];
  EXPECT_LT(::read(watch, event, sizeof event), 0) << "the FIFO was opened";
  ::fcntl(said[0], F_SETFL, O_NONBLOCK);
  char byte = 0;
  // An empty pipe gives -1 here, while a byte gives 1. Had the child died early, the read would
  // give 0, since the parent closed its own writing end, and that fails too.
  EXPECT_LT(::read(said[0], &byte, 1), 0) << "the waiting writer was let go";

  // The checks can see an open: a reader's lets the writer go and is seen.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ::fcntl(said[0], F_SETFL, 0);
  // The pipe is blocking again by now, so this waits until the released writer has reported.
  EXPECT_EQ(::read(said[0], &byte, 1), 1);
  EXPECT_GT(::read(watch, event, sizeof event), 0);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(status, 0);
  ::close(reader);
  ::close(said[0]);
  ::close(watch);
}

// A file just written is in the page cache; a pipe, which cannot say, stands
// for a file that is not.
TEST(InputFile, BeneathAFolderWalkedOnlyWhatLiesBeneathItIsOpened) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "walked").c_str(), 0755), 0);
  writeFile(dir / "walked/song.mp3", "x");
  writeFile(dir / "private.key", "secret");
  ASSERT_EQ(::symlink("song.mp3", (dir / "walked/in.mp3").c_str()), 0);
  ASSERT_EQ(::symlink("../private.key", (dir / "walked/out.mp3").c_str()), 0);
  // The root is resolved because the temporary directory may itself lie behind a link, while the
  // paths opened below stay unresolved. realpath allocates the result, which is copied and then
  // freed.
  char* resolved = ::realpath((dir / "walked").c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string root = resolved;
  std::free(resolved);
  const struct {
    const char* name;
    std::string root;
    std::string reason;  // empty: opened
  } cases[] = {
      {"walked/song.mp3", root, ""},
      {"walked/in.mp3", root, ""},
      {"walked/out.mp3", root, "it leads out of the folder walked"},
      {"walked/out.mp3", "", ""},  // a path the run was given
      {"walked/missing.mp3", root, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string reason;
    // Starts at a value that is not 0, so the check for 0 below proves that the call stored it:
    // leading out of the folder is a refusal without a system error.
    int error = -1;
    const OpenedFile file = openInputBeneath((dir / c.name).c_str(), c.root, reason, &error);
    EXPECT_EQ(static_cast<bool>(file.fd), c.reason.empty()) << c.name << ": " << reason;
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
    if (c.reason == "it leads out of the folder walked") {
      EXPECT_EQ(error, 0) << c.name;
    }
  }
}

TEST(InputFile, LookAtFewerFilesOnceManyInARowWereCachedAndAtEachAgainOnceOneWasNot) {
  TempDir dir;
  writeFile(dir / "cached.mp3", std::string(40000, 'x'));
  std::string reason;
  const OpenedFile cached = openInput((dir / "cached.mp3").c_str(), reason);
  ASSERT_TRUE(cached.fd) << reason;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd reading(ends[0]);
  const UniqueFd writing(ends[1]);
  // The pipe gets a size above zero so that it is not passed over as an empty file is. dup gives
  // this object a descriptor of its own to close, apart from the one held by reading.
  OpenedFile uncached;
  uncached.fd = UniqueFd(::dup(reading.get()));
  uncached.size = 40000;

  ReadHints hints;
  const unsigned trust = ReadHints::kCachedToTrust;
  const unsigned every = ReadHints::kLookEvery;
  for (unsigned k = 0; k < trust; ++k) hints.hint(cached);
  EXPECT_EQ(hints.looks(), trust) << "each file is looked at until enough were cached";
  // Four full rounds at one look in a round add exactly four looks, wherever in the round the look
  // falls.
  for (unsigned k = 0; k < 4 * every; ++k) hints.hint(cached);
  EXPECT_EQ(hints.looks(), trust + 4) << "then one in " << every;
  // Within one round of looks, one that is not cached is found.
  for (unsigned k = 0; k < every; ++k) hints.hint(uncached);
  // Where in the round the uncached file is noticed is left open, so the count is saved here and
  // the next checks are made relative to it.
  const unsigned found = hints.looks();
  EXPECT_GT(found, trust + 4);
  for (unsigned k = 0; k < 3; ++k) hints.hint(uncached);
  EXPECT_EQ(hints.looks(), found + 3) << "after it, each file again";
  OpenedFile empty;
  empty.fd = UniqueFd(::dup(cached.fd.get()));
  hints.hint(empty);
  EXPECT_EQ(hints.looks(), found + 3) << "an empty file has nothing to read ahead";
}

}  // namespace
}  // namespace tagprobe
