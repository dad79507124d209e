#include "local/read_ahead.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command/run_loop.h"
#include "local/local_reader.h"
#include "support/expected_reports.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The bytes of the file open at FD.
std::string contents(const OpenedFile& file) {
  std::string bytes(static_cast<std::size_t>(file.size), '\0');
  const ssize_t got = ::pread(file.fd.get(), bytes.data(), bytes.size(), 0);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// This process's open descriptors.
int openDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // not the directory's own
}

// Arguments for the read-ahead: NAMES made in DIR, as the loop gets them.
struct Arguments {
  std::vector<std::string> names;
  std::vector<const char*> paths;
  explicit Arguments(std::vector<std::string> made) : names(std::move(made)) {
    for (const std::string& name : names) paths.push_back(name.c_str());
  }
  int end() const { return static_cast<int>(paths.size()); }
};

// Waits, for up to two seconds, until this process holds COUNT descriptors:
// the read-ahead's thread opens in its own time.
bool waitForDescriptors(int count) {
  for (int tries = 0; tries < 2000 && openDescriptors() != count; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return openDescriptors() == count;
}

TEST(ReadAhead, EachTakeIsTheFileOfItsOwnArgumentThroughoutALongList) {
  // Far more arguments than slots, with some that cannot be opened ahead
  // among them, so that every slot is reused many times over.
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back(dir / std::to_string(i));
    if (i % 7 == 3) continue;  // missing
    if (i % 11 == 5) {
      ::mkdir(names.back().c_str(), 0755);
    } else {
      writeFile(names.back(), "file " + std::to_string(i));
    }
  }
  const Arguments args(names);
  const int before = openDescriptors();
  for (const int first : {0, 42}) {
    ReadAhead ahead(first);
    for (int i = first; i < args.end(); ++i) ahead.add(args.names[static_cast<std::size_t>(i)]);
    int openedAhead = 0;
    for (int i = first; i < args.end(); ++i) {
      // Time for the thread to open what lies ahead, as parsing gives it.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      const OpenedFile file = ahead.take(i);
      EXPECT_LE(openDescriptors(), before + ReadAhead::kWindow + 2) << i;
      const bool regular = i % 7 != 3 && i % 11 != 5;
      if (!regular || i == first) {
        // Nothing was opened ahead of the first, nor anything but regular files.
        EXPECT_FALSE(file.fd) << i;
        continue;
      }
      // A file the thread has not reached is opened at its turn instead.
      if (!file.fd) continue;
      ++openedAhead;
      EXPECT_EQ(contents(file), "file " + std::to_string(i));
      struct stat opened = {}, named = {};
      ASSERT_EQ(::fstat(file.fd.get(), &opened), 0);
      ASSERT_EQ(::stat(args.paths[static_cast<std::size_t>(i)], &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino) << i;
    }
    EXPECT_GT(openedAhead, 0) << "from " << first;
  }
  EXPECT_TRUE(waitForDescriptors(before)) << "the read-ahead leaves nothing open";
}

TEST(ReadAhead, AFileChangedAfterItWasOpenedAheadIsTheFileThatWasOpenedAtItsNewSize) {
  // A path renamed over, replaced by a FIFO or removed before its turn still
  // reads the file that was opened; a file rewritten in place has the size
  // it has now; one made after its open was tried is opened at its turn.
  TempDir dir;
  const std::vector<std::string> names = {dir / "current", dir / "renamed over", dir / "now a fifo",
                                          dir / "removed", dir / "rewritten",    dir / "made late"};
  for (std::size_t i = 0; i + 1 < names.size(); ++i) writeFile(names[i], "old");
  const Arguments args(names);
  const int before = openDescriptors();
  ReadAhead ahead;
  for (const std::string& name : names) ahead.add(name);
  EXPECT_FALSE(ahead.take(0).fd);
  ASSERT_TRUE(waitForDescriptors(before + 4)) << "the four files after the first, opened ahead";

  writeFile(dir / "new", "new");
  ASSERT_EQ(std::rename((dir / "new").c_str(), names[1].c_str()), 0);
  ASSERT_EQ(::unlink(names[2].c_str()), 0);
  ASSERT_EQ(::mkfifo(names[2].c_str(), 0644), 0);
  ASSERT_EQ(::unlink(names[3].c_str()), 0);
  writeFile(names[4], "rewritten longer");
  writeFile(names[5], "late");

  for (int i = 1; i <= 3; ++i) {
    const OpenedFile file = ahead.take(i);
    ASSERT_TRUE(file.fd) << names[static_cast<std::size_t>(i)];
    EXPECT_EQ(contents(file), "old") << names[static_cast<std::size_t>(i)];
  }
  const OpenedFile rewritten = ahead.take(4);
  ASSERT_TRUE(rewritten.fd);
  EXPECT_EQ(rewritten.size, off_t{16});
  EXPECT_EQ(contents(rewritten), "rewritten longer");
  EXPECT_FALSE(ahead.take(5).fd);
}

TEST(ReadAhead, UnderALowDescriptorLimitEveryFileIsStillReported) {
  // The read-ahead opens fewer files, or none, rather than leave the current
  // file or its cover without a descriptor. Each limit is tried in a child
  // that starts with only the standard descriptors and the covers' folder, so
  // that the limit means the same wherever the tests run.
  TempDir inputs, results;
  std::vector<std::string> names;
  std::string expected;
  for (int i = 0; i < 30; ++i) {
    const bool m4a = i % 3 == 0;
    names.push_back(testing_support::copyFixture(m4a ? "base.m4a" : "base.mp3", inputs,
                                                 std::to_string(i) + (m4a ? ".m4a" : ".mp3")));
    expected += testing_support::banner(names.back()) +
                (m4a ? testing_support::baseM4aReport() : testing_support::baseMp3Report());
  }
  const Arguments args(names);
#ifdef TAGPROBE_SANITIZED
  // The sanitizers' runtime probes memory through a pipe of its own and takes
  // a valid object for a bad one when no descriptor is left for it.
  constexpr int kRuntimeSpare = 2;
#else
  constexpr int kRuntimeSpare = 0;
#endif
  for (const int room : {3, 6, 9, 12, 20}) {
    const std::string covers = results / ("covers" + std::to_string(room));
    ASSERT_EQ(::mkdir(covers.c_str(), 0755), 0);
    const std::string outPath = results / "out", errPath = results / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close_range(3, ~0U, 0);
      const UniqueFd coverDir(::open(covers.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      rlimit limit = {};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      const rlim_t hard = limit.rlim_max;
      limit.rlim_cur = static_cast<rlim_t>(coverDir.get() + 1 + room + kRuntimeSpare);
      if (!coverDir || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      std::ostringstream out, err;
      Diagnostics diagnostics(err);
      PathSource source(args.names, false, UniqueFd(), {});
      RunOutput output{out, diagnostics, {}, nullptr, -1, {}, {}, {}, -1, {}};
      output.covers.dir = coverDir.get();
      const RunConfig config;
      runLoop(source, config, output, std::make_unique<LocalReader>(config));
      limit.rlim_cur = hard;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      writeFile(outPath, out.str());
      writeFile(errPath, err.str());
      ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0) << room << " descriptors free";
    EXPECT_EQ(testing_support::readFile(outPath), expected) << room << " descriptors free";
    EXPECT_EQ(testing_support::readFile(errPath), "") << room << " descriptors free";
    EXPECT_EQ(testing_support::readFile(covers + "/__"), "");
  }
}

}  // namespace
}  // namespace tagprobe
