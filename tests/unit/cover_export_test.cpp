#include "write/cover_export.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "common/unique_fd.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

TEST(CoverExport, WritesTheCoverIntoTheGivenDirectoryOrReportsWhyNot) {
  TempDir dir;
  const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::ostringstream err;
  Diagnostics diagnostics(err);
  CoverTarget target;
  target.dir = dirFd.get();
  EXPECT_EQ(exportCover("T__", "T__", "image", target, diagnostics), Saved::kWritten);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readFile(dir / "T__"), "image");

  // A directory removed while open refuses new entries, even to root.
  ASSERT_EQ(::mkdir((dir / "gone").c_str(), 0755), 0);
  const UniqueFd gone(::open((dir / "gone").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  target.dir = gone.get();
  EXPECT_EQ(exportCover("T__", "gone/T__", "image", target, diagnostics), Saved::kFailed);
  EXPECT_EQ(err.str(), "tagprobe: cannot write cover \"gone/T__\": No such file or directory\n");
  EXPECT_TRUE(diagnostics.anyFailed());
}

// The arguments are looked up only for a cover that would replace a file:
// a new name, or one that holds the bytes already, needs no look-up, and
// one that would replace another's waits for it, with nothing done.
TEST(CoverExport, OnlyACoverThatWouldReplaceAFileWaitsForTheInputs) {
  TempDir dir;
  const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  testing_support::writeFile(dir / "same", "image");
  testing_support::writeFile(dir / "other", "old bytes");
  const std::string input = dir / "input.m4a";
  const char* const paths[] = {input.c_str()};
  ProtectedInputs inputs(paths, 1);
  CoverTarget target;
  target.dir = dirFd.get();
  target.inputs = &inputs;
  std::ostringstream err;
  Diagnostics diagnostics(err);
  EXPECT_EQ(exportCover("new", "new", "image", target, diagnostics), Saved::kWritten);
  EXPECT_EQ(exportCover("same", "same", "image", target, diagnostics), Saved::kWritten);
  EXPECT_EQ(exportCover("other", "other", "image", target, diagnostics), Saved::kNeedsInputs);
  EXPECT_EQ(readFile(dir / "other"), "old bytes");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(diagnostics.anyFailed());
  inputs.lookedUp({}, 0);
  EXPECT_EQ(exportCover("other", "other", "image", target, diagnostics), Saved::kWritten);
  EXPECT_EQ(readFile(dir / "other"), "image");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"new", "other", "same"}));
}

// The files the run reads besides its arguments are never replaced, with
// no look-up of the arguments to know it; a name of theirs that holds the
// bytes already stays as it is.
TEST(CoverExport, NeverReplacesAFileTheRunReadsFrom) {
  TempDir dir;
  const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  testing_support::writeFile(dir / "list", "a.m4a");
  testing_support::writeFile(dir / "same", "image");
  const char* const paths[] = {"a.m4a"};
  ProtectedInputs inputs(paths, 1);
  CoverTarget target;
  target.dir = dirFd.get();
  target.inputs = &inputs;
  for (const char* name : {"list", "same"}) {
    const UniqueFd fd(::open((dir / name).c_str(), O_RDONLY));
    target.readsFrom.push_back(regularFilesOf({fd.get()}).at(0));
  }
  std::ostringstream err;
  Diagnostics diagnostics(err);
  EXPECT_EQ(exportCover("list", "list", "image", target, diagnostics), Saved::kFailed);
  EXPECT_EQ(exportCover("same", "same", "image", target, diagnostics), Saved::kWritten);
  EXPECT_EQ(err.str(), "tagprobe: cannot write cover \"list\": it would replace an input file\n");
  EXPECT_EQ(readFile(dir / "list"), "a.m4a");
  EXPECT_TRUE(inputs.needsLookUp());
}

}  // namespace
}  // namespace tagprobe
