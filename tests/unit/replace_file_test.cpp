#include "write/replace_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::exists;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Both ways of writing: through an unnamed file, where the file system has
// them, and through a named temporary file, where it has not.
using Replace = int (*)(int, const std::string&, const char*, std::size_t, const MayReplace&,
                        const std::function<void()>&);

class ReplaceFile : public ::testing::TestWithParam<Replace> {
 protected:
  void SetUp() override { dirFd = UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)); }

  int replace(const std::string& name, const std::string& bytes,
              const MayReplace& mayReplace = nullptr,
              const std::function<void()>& beforeWriting = nullptr) {
    return GetParam()(dirFd.get(), name, bytes.data(), bytes.size(), mayReplace, beforeWriting);
  }

  TempDir dir;
  UniqueFd dirFd;
};

INSTANTIATE_TEST_SUITE_P(BothWays, ReplaceFile,
                         ::testing::Values(&replaceFile, &replaceFileThroughNamedFile),
                         [](const ::testing::TestParamInfo<Replace>& way) {
                           return way.param == &replaceFile ? "Unnamed" : "Named";
                         });

TEST_P(ReplaceFile, CreatesTheFileWithTheModeAPlainCreateGives) {
  const mode_t mask = ::umask(022);
  ASSERT_EQ(replace("cover", "bytes"), 0);
  ::umask(mask);
  EXPECT_EQ(readFile(dir / "cover"), "bytes");
  struct stat info = {};
  ASSERT_EQ(::stat((dir / "cover").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644U);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"cover"});
}

TEST_P(ReplaceFile, ReplacesALargerFileExactlyAndAnEmptyCoverLeavesAnEmptyFile) {
  writeFile(dir / "cover", std::string(100000, 'x'));
  ASSERT_EQ(replace("cover", "short"), 0);
  EXPECT_EQ(readFile(dir / "cover"), "short");
  ASSERT_EQ(replace("cover", ""), 0);
  EXPECT_EQ(readFile(dir / "cover"), "");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"cover"});
}

TEST_P(ReplaceFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir elsewhere;
  writeFile(elsewhere / "victim", "precious");
  ASSERT_EQ(::symlink((elsewhere / "victim").c_str(), (dir / "cover").c_str()), 0);
  ASSERT_EQ(replace("cover", "new"), 0);
  EXPECT_EQ(readFile(elsewhere / "victim"), "precious");
  struct stat info = {};
  ASSERT_EQ(::lstat((dir / "cover").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(readFile(dir / "cover"), "new");
}

TEST_P(ReplaceFile, FailuresLeaveNoTemporaryFileBehind) {
  ASSERT_EQ(::mkdir((dir / "a directory").c_str(), 0755), 0);
  writeFile(dir / "a directory/inside", "kept");
  EXPECT_EQ(replace("a directory", "x"), EISDIR);
  EXPECT_EQ(readFile(dir / "a directory/inside"), "kept");
  EXPECT_EQ(replace(std::string(300, 'n'), "x"), ENAMETOOLONG);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a directory"});
}

TEST_P(ReplaceFile, ReportsAWorkingDirectoryThatCannotTakeFiles) {
  // A removed directory refuses new entries even to root.
  ASSERT_EQ(::mkdir((dir / "gone").c_str(), 0755), 0);
  const UniqueFd gone(::open((dir / "gone").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  EXPECT_EQ(GetParam()(gone.get(), "cover", "x", 1, nullptr, nullptr), ENOENT);
}

TEST_P(ReplaceFile, AStaleTemporaryFileIsNotReused) {
  // Leftovers of a killed run with our pid must not be opened or truncated.
  for (int i = 0; i < 5; ++i) {
    writeFile(dir / (".tagprobe-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".tmp"),
              "stale");
  }
  ASSERT_EQ(replace("cover", "fresh"), 0);
  EXPECT_EQ(readFile(dir / "cover"), "fresh");
  EXPECT_EQ(dir.list().size(), 6U);
  EXPECT_FALSE(exists(dir / "cover.tmp"));
}

TEST_P(ReplaceFile, AsksBeforeReplacingAndOnlyWhenTheNameIsTaken) {
  int asked = 0;
  bool replacing = false;
  const MayReplace refuse = [&](const struct stat& existing, bool replaces) {
    ++asked;
    EXPECT_TRUE(S_ISREG(existing.st_mode));
    replacing = replaces;
    return false;
  };
  ASSERT_EQ(replace("new", "bytes", refuse), 0);
  EXPECT_EQ(asked, 0);
  writeFile(dir / "kept", "precious");
  EXPECT_EQ(replace("kept", "bytes", refuse), kReplaceRefused);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(replacing);
  EXPECT_EQ(readFile(dir / "kept"), "precious");
  // Kept for holding the bytes already (the fallback writes them all the
  // same): asked, since a refusal still fails the write, but told whether
  // anything would be replaced.
  EXPECT_EQ(replace("kept", "precious", refuse), kReplaceRefused);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(replacing, GetParam() != &replaceFile);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"kept", "new"}));
}

// The caller hears before anything is written, while no file of the name is
// new or changed yet, and does not hear of a file kept as it is.
TEST_P(ReplaceFile, SaysWhenItIsAboutToWriteAndOnlyThen) {
  writeFile(dir / "old", "old bytes");
  writeFile(dir / "same", "same bytes");
  const struct {
    const char* name;
    const char* bytes;
    const char* before;  // what the name holds before the write, or null
  } cases[] = {
      {"new", "new bytes", nullptr},
      {"old", "newer bytes", "old bytes"},
      {"same", "same bytes", "same bytes"},
  };
  for (const auto& c : cases) {
    int told = 0;
    const auto beforeWriting = [&] {
      ++told;
      if (c.before) {
        EXPECT_EQ(readFile(dir / c.name), c.before) << c.name;
      } else {
        EXPECT_FALSE(exists(dir / c.name)) << c.name;
      }
      EXPECT_EQ(dir.list().size(), 3U - (c.before ? 0U : 1U)) << c.name;
    };
    ASSERT_EQ(replace(c.name, c.bytes, nullptr, beforeWriting), 0) << c.name;
    EXPECT_EQ(readFile(dir / c.name), c.bytes);
    // The fallback writes the bytes even when they are there already.
    const bool kept = std::string(c.name) == "same" && GetParam() == &replaceFile;
    EXPECT_EQ(told, kept ? 0 : 1) << c.name;
  }
}

}  // namespace
}  // namespace tagprobe
