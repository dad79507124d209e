#include "write/protected_inputs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// ENTRY's lstat(), as the cover code has it for what is in a cover's way.
struct stat entry(const std::string& path) {
  struct stat info = {};
  if (::lstat(path.c_str(), &info) != 0) ADD_FAILURE() << "no " << path;
  return info;
}

TEST(ProtectedInputs, AnArgumentItsHardLinksAndItsSymbolicLinkAreInputs) {
  TempDir dir;
  writeFile(dir / "song.m4a", "a");
  writeFile(dir / "other.m4a", "b");
  writeFile(dir / "linked.m4a", "c");
  ASSERT_EQ(::link((dir / "song.m4a").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("linked.m4a", (dir / "soft").c_str()), 0);
  ASSERT_EQ(::symlink("song.m4a", (dir / "not an argument").c_str()), 0);
  const std::string song = dir / "song.m4a", soft = dir / "soft", missing = dir / "missing";
  const char* const paths[] = {song.c_str(), missing.c_str(), soft.c_str()};
  const ProtectedInputs inputs(paths, 3);
  const struct {
    std::string path;
    bool input;
  } cases[] = {
      {song, true},
      {dir / "hard", true},  // the same file under another name
      {soft, true},          // replacing the link would lose the argument's name
      {dir / "linked.m4a", true},
      {dir / "other.m4a", false},
      {dir / "not an argument", false},  // another link to an argument's file
      {dir.path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(inputs.includes(entry(c.path)), c.input) << c.path;
}

TEST(ProtectedInputs, OnlyTheArgumentsBeforeTheEndCount) {
  TempDir dir;
  writeFile(dir / "a", "a");
  writeFile(dir / "b", "b");
  const std::string a = dir / "a", b = dir / "b";
  const char* const paths[] = {a.c_str(), b.c_str()};
  const ProtectedInputs inputs(paths, 1);
  EXPECT_TRUE(inputs.includes(entry(a)));
  EXPECT_FALSE(inputs.includes(entry(b)));
}

TEST(ProtectedInputs, TheArgumentsAreLookedUpOnTheFirstQuestionOnly) {
  TempDir dir;
  const std::string early = dir / "early", late = dir / "late", other = dir / "other";
  const char* const paths[] = {early.c_str(), late.c_str()};
  const ProtectedInputs inputs(paths, 2);
  // Made after the object, before its first question: it counts.
  writeFile(early, "e");
  writeFile(other, "o");
  EXPECT_TRUE(inputs.includes(entry(early)));
  // Made after the first question: the list is not looked up again.
  writeFile(late, "l");
  EXPECT_FALSE(inputs.includes(entry(late)));
  ASSERT_EQ(std::rename(other.c_str(), early.c_str()), 0);
  EXPECT_FALSE(inputs.includes(entry(early)));
}

// Looked up elsewhere (by the readers' side), what could not be looked up
// may be anything; a look-up that cannot be made is made here.
TEST(ProtectedInputs, WhatTheLookUpLeavesUnknownMayBeAnInput) {
  TempDir dir;
  writeFile(dir / "a", "a");
  writeFile(dir / "b", "b");
  const std::string a = dir / "a", b = dir / "b";
  const char* const paths[] = {a.c_str(), b.c_str()};
  using Match = ProtectedInputs::Match;
  const struct {
    const char* what;
    int unknown;  // what the look-up returns, having found A only
    Match a, b;
  } cases[] = {
      {"all looked up", 0, Match::kYes, Match::kNo},
      {"one left unknown", 1, Match::kYes, Match::kMaybe},
      {"no look-up to be had", -1, Match::kYes, Match::kYes},
  };
  for (const auto& c : cases) {
    ProtectedInputs inputs(paths, 2);
    int asked = 0;
    inputs.lookUpWith(
        [&](const char* const* /*paths*/, int end, std::vector<std::pair<dev_t, ino_t>>& ids) {
          ++asked;
          EXPECT_EQ(end, 2);
          ids.emplace_back(entry(a).st_dev, entry(a).st_ino);
          return c.unknown;
        });
    EXPECT_EQ(inputs.match(entry(a)), c.a) << c.what;
    EXPECT_EQ(inputs.match(entry(b)), c.b) << c.what;
    EXPECT_EQ(asked, 1) << c.what;
  }
}

}  // namespace
}  // namespace tagprobe
