#include "write/protected_inputs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "inputs/input_file.h"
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

// PATHS looked up as the readers' side looks them up.
void lookUp(ProtectedInputs& inputs, const std::vector<std::string>& paths) {
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (const std::string& path : paths) {
    for (const auto& id : filesNamedBy(path.c_str())) ids.push_back(id);
  }
  inputs.lookedUp(std::move(ids), 0);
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
  ProtectedInputs inputs(paths, 3);
  lookUp(inputs, inputs.paths());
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

TEST(ProtectedInputs, OnlyTheArgumentsBeforeTheEndAreToBeLookedUp) {
  const char* const paths[] = {"a", "b"};
  EXPECT_EQ(ProtectedInputs(paths, 1).paths(), std::vector<std::string>{"a"});
  EXPECT_TRUE(ProtectedInputs(paths, 1).needsLookUp());
  // With no argument there is nothing to look up, and nothing to protect.
  EXPECT_FALSE(ProtectedInputs(paths, 0).needsLookUp());
}

// Until the arguments are looked up, and where the look-up left some
// unknown, any file may be an input.
TEST(ProtectedInputs, WhatIsNotLookedUpMayBeAnInput) {
  TempDir dir;
  writeFile(dir / "a", "a");
  writeFile(dir / "b", "b");
  const std::string a = dir / "a", b = dir / "b";
  const char* const paths[] = {a.c_str(), b.c_str()};
  using Match = ProtectedInputs::Match;
  const struct {
    const char* what;
    bool looked;
    int unknown;  // of the look-up, which found A only
    Match a, b;
  } cases[] = {
      {"all looked up", true, 0, Match::kYes, Match::kNo},
      {"one left unknown", true, 1, Match::kYes, Match::kMaybe},
      {"not looked up yet", false, 0, Match::kMaybe, Match::kMaybe},
  };
  for (const auto& c : cases) {
    ProtectedInputs inputs(paths, 2);
    if (c.looked) inputs.lookedUp({{entry(a).st_dev, entry(a).st_ino}}, c.unknown);
    EXPECT_EQ(inputs.match(entry(a)), c.a) << c.what;
    EXPECT_EQ(inputs.match(entry(b)), c.b) << c.what;
    EXPECT_EQ(inputs.needsLookUp(), !c.looked) << c.what;
  }
}

}  // namespace
}  // namespace tagprobe
