/*
 * Checks what standardInputAsFile() hands on for each kind of descriptor: the same file,
 * read-only, for a regular file, a sealed copy for a pipe, and the system's reason when it cannot
 * be read. fromPipe() feeds the pipe from a thread and returns the result, and contentsOf() reads
 * a result back from its first byte. A result has either a descriptor or an error.
 */
#include "inputs/standard_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Reads by offset with pread(), so neither where the descriptor stands matters nor does reading
// move it.
std::string contentsOf(int fd) {
  std::string bytes;
  char chunk[4096];
  off_t at = 0;
  for (ssize_t got; (got = ::pread(fd, chunk, sizeof chunk, at)) > 0; at += got) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

// What standardInputAsFile() makes of a pipe fed BYTES, with BOUND.
StandardInput fromPipe(const std::string& bytes, std::uint64_t bound) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  // The feeder is a thread because a pipe holds only so much: 200000 bytes written before anyone
  // reads would block. Closing its end is what gives the reader its end of file.
  std::thread feeder([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = ::write(ends[1], bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(ends[1]);
  });
  StandardInput input = standardInputAsFile(ends[0], bound);
  ::close(ends[0]);  // a feeder left writing gets EPIPE
  feeder.join();
  return input;
}

TEST(StandardInput, ARegularFileIsReadAsItIs) {
  TempDir dir;
  writeFile(dir / "song.mp3", "the file's own bytes");
  const UniqueFd in(::open((dir / "song.mp3").c_str(), O_RDONLY));
  ASSERT_TRUE(in);
  // Read from part-way, as a shell's `{ head -c 4; tagprobe -; } < F` leaves it.
  char skipped[4];
  // This moves the shared position to 4; contentsOf() must still find all 20 bytes. The bound of 4
  // below is smaller than the file and must not refuse it.
  ASSERT_EQ(::read(in.get(), skipped, sizeof skipped), 4);
  const StandardInput input = standardInputAsFile(in.get(), 4);  // no bound for a file
  ASSERT_TRUE(input.fd) << input.error;
  struct stat original = {}, handed = {};
  ASSERT_EQ(::fstat(in.get(), &original), 0);
  ASSERT_EQ(::fstat(input.fd.get(), &handed), 0);
  // The same inode shows that the file itself is handed on, not a copy.
  EXPECT_EQ(handed.st_ino, original.st_ino);
  EXPECT_TRUE(::fcntl(input.fd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(contentsOf(input.fd.get()), "the file's own bytes");
}

TEST(StandardInput, AFileOpenForWritingTooIsHandedOnReadOnly) {
  TempDir dir;
  writeFile(dir / "song.mp3", "bytes");
  const UniqueFd in(::open((dir / "song.mp3").c_str(), O_RDWR));
  ASSERT_TRUE(in);
  const StandardInput input = standardInputAsFile(in.get());
  ASSERT_TRUE(input.fd) << input.error;
  EXPECT_EQ(::fcntl(input.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::pwrite(input.fd.get(), "x", 1, 0), -1);
  EXPECT_EQ(contentsOf(input.fd.get()), "bytes");
}

TEST(StandardInput, AStreamIsCopiedIntoASealedFileUpToItsBound) {
  const std::string bytes(200000, 'a');
  // The bound is inclusive: 200000 bytes pass at 200000 and fail at 199999. The error gives the
  // bound in MiB where it is a whole number of them, else in bytes.
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t bound;
    std::string error;
  } cases[] = {
      {"empty", "", 1 << 20, ""},
      {"under the bound", bytes, 1 << 20, ""},
      {"exactly the bound", bytes, bytes.size(), ""},
      {"one byte over", bytes, bytes.size() - 1,
       "it holds more than 199999 bytes, the most read from a stream that is no file"},
      {"past a bound of MiB", std::string((1 << 20) + 1, 'b'), 1 << 20,
       "it holds more than 1 MiB, the most read from a stream that is no file"},
  };
  for (const auto& c : cases) {
    const StandardInput input = fromPipe(c.bytes, c.bound);
    EXPECT_EQ(input.error, c.error) << c.what;
    if (!c.error.empty()) {
      EXPECT_FALSE(input.fd) << c.what;
      continue;
    }
    ASSERT_TRUE(input.fd) << c.what;
    EXPECT_EQ(contentsOf(input.fd.get()), c.bytes) << c.what;
    struct stat info = {};
    ASSERT_EQ(::fstat(input.fd.get(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
    // Whoever it is handed to can change nothing of it.
    EXPECT_EQ(::pwrite(input.fd.get(), "x", 1, 0), -1) << c.what;
    EXPECT_EQ(::ftruncate(input.fd.get(), info.st_size + 1), -1) << c.what;
    // Cutting an empty file to 0 changes nothing, so its failure is asked for only where there are
    // bytes to lose.
    if (info.st_size > 0) {
      EXPECT_EQ(::ftruncate(input.fd.get(), 0), -1) << c.what;
    }
    // Adding even an empty set of seals must fail.
    EXPECT_EQ(::fcntl(input.fd.get(), F_ADD_SEALS, 0), -1) << c.what;
  }
}

TEST(StandardInput, WhatCannotBeReadSaysWhy) {
  TempDir dir;
  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(standardInputAsFile(folder.get()).error, "Is a directory");
  // A number just closed is one known to be no open descriptor.
  int closed = ::dup(0);
  ::close(closed);
  EXPECT_EQ(standardInputAsFile(closed).error, "Bad file descriptor");
  const UniqueFd writeOnly(::open("/dev/null", O_WRONLY));
  EXPECT_EQ(standardInputAsFile(writeOnly.get()).error, "Bad file descriptor");
}

}  // namespace
}  // namespace tagprobe
