#include "inputs/path_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/fd_io.h"
#include "common/unique_fd.h"
#include "inputs/folder_listing.h"
#include "inputs/input_file.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Path and diagnostic of each entry.
using Entries = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kExtensions = {"mp3", "flac", "ogg", "opus"};

// The next entry, as a run takes it: the folders the walk asks for are
// listed here, at once, and their pieces handed back.
PathSource::Next nextOf(PathSource& source, PathSource::Entry& entry) {
  for (;;) {
    const PathSource::Next got = source.next(entry);
    if (got != PathSource::Next::kWaitListing) return got;
    const std::vector<ListRequest> asked = source.takeRequests();
    // Waiting for a listing no one was asked for: it would wait for ever.
    EXPECT_FALSE(asked.empty());
    if (asked.empty()) return got;
    for (const ListRequest& request : asked) {
      listFolder(request, [&](ListingPiece&& piece) { source.listed(std::move(piece)); });
    }
  }
}

// Every entry up to the end; a source that has nothing to wait for must
// never say to wait.
Entries drain(PathSource& source) {
  Entries entries;
  PathSource::Entry entry;
  for (;;) {
    const PathSource::Next got = nextOf(source, entry);
    if (got == PathSource::Next::kEnd) return entries;
    EXPECT_EQ(got, PathSource::Next::kEntry);
    if (got != PathSource::Next::kEntry) return entries;
    entries.emplace_back(entry.path, entry.error);
  }
}

Entries fromArguments(std::vector<std::string> arguments, bool recursive) {
  PathSource source(std::move(arguments), recursive, UniqueFd(), kExtensions);
  return drain(source);
}

// A list of paths, as --files0-from opens it.
UniqueFd openList(const TempDir& dir, const std::string& bytes) {
  writeFile(dir / "list", bytes);
  return UniqueFd(::open((dir / "list").c_str(), O_RDONLY | O_CLOEXEC));
}

void makeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// A collection with what a walk reports and what it passes over; returns
// its path.
std::string makeCollection(const TempDir& dir) {
  const std::string music = dir / "Music";
  makeDir(music);
  for (const char* file :
       {"B.mp3", "a.MP3", "a.txt", "c.flac", ".hidden.ogg", "noext", "mp3", "\xc3\xa9.mp3"}) {
    writeFile(music + "/" + file, "x");
  }
  makeDir(music + "/Z");
  makeDir(music + "/sub");
  makeDir(music + "/sub/deeper");
  writeFile(music + "/sub/x.opus", "x");
  writeFile(music + "/sub/deeper/y.mp3", "x");
  writeFile(music + "/sub/deeper/z.txt", "x");
  // A folder named like a media file is walked, never reported itself.
  makeDir(music + "/sub.mp3");
  writeFile(music + "/sub.mp3/inner.flac", "x");
  EXPECT_EQ(::mkfifo((music + "/fifo.mp3").c_str(), 0644), 0);
  makeLink("B.mp3", music + "/l.mp3");
  makeLink("sub", music + "/linked");
  makeLink("sub", music + "/linked.mp3");
  makeLink("nowhere.mp3", music + "/dangling.mp3");
  return music;
}

// What a walk of the collection at PREFIX reports, in order: a dangling link
// named like a media file too, so that its open says it leads nowhere.
Entries walked(const std::string& prefix) {
  Entries entries;
  for (const char* file :
       {".hidden.ogg", "B.mp3", "a.MP3", "c.flac", "dangling.mp3", "l.mp3", "sub/deeper/y.mp3",
        "sub/x.opus", "sub.mp3/inner.flac", "\xc3\xa9.mp3"}) {
    entries.emplace_back(prefix + file, "");
  }
  return entries;
}

TEST(PathSource, ArgumentsComeInOrderAsGiven) {
  TempDir dir;
  const std::string music = makeCollection(dir);
  const std::vector<std::string> arguments = {"b.mp3", music, "a.mp3", "-x", "", "notes.txt"};
  PathSource source(arguments, false, UniqueFd(), kExtensions);
  EXPECT_EQ(source.knownCount(), 6);
  Entries expected;
  for (const std::string& argument : arguments) expected.emplace_back(argument, "");
  EXPECT_EQ(drain(source), expected);
}

TEST(PathSource, WithoutRecursiveAFolderIsAFileToReadThatSaysSo) {
  TempDir dir;
  const std::string music = makeCollection(dir);
  EXPECT_EQ(fromArguments({music}, false), (Entries{{music, ""}}));
  // Its diagnostic comes when it is opened for reading.
  std::string reason;
  EXPECT_FALSE(openInput(music.c_str(), reason).fd);
  EXPECT_EQ(reason, "Is a directory (use -r to walk it)");
}

TEST(PathSource, RecursiveWalksInByteOrderAndSkipsWhatIsNoMediaFile) {
  TempDir dir;
  const std::string music = makeCollection(dir);
  // A link to a folder named as an argument is walked; links met in the
  // walk are followed only to files.
  makeLink("Music", dir / "to-music");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    Entries expected;
  } cases[] = {
      {"a folder", {music}, walked(music + "/")},
      {"a trailing slash", {music + "/"}, walked(music + "/")},
      {"a link to a folder", {dir / "to-music"}, walked(dir / "to-music/")},
      {"named files whatever their name, then a folder",
       {dir / "notes.txt", dir / "missing.mp3", music + "/sub/deeper"},
       {{dir / "notes.txt", ""}, {dir / "missing.mp3", ""}, {music + "/sub/deeper/y.mp3", ""}}},
      {"an empty folder", {music + "/Z"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathSource source(c.arguments, true, UniqueFd(), kExtensions);
    EXPECT_EQ(source.knownCount(), -1);
    EXPECT_EQ(drain(source), c.expected);
  }
}

// The entries of a walk of ARGUMENTS made in a child that cannot read
// folders of mode 0: as root, as the user nobody.
Entries entriesAsUser(const std::vector<std::string>& arguments) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    reader.reset();
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    PathSource source(arguments, true, UniqueFd(), kExtensions);
    PathSource::Entry entry;
    std::string out;
    while (nextOf(source, entry) == PathSource::Next::kEntry) {
      out += entry.path + '\0' + entry.error + '\0';
    }
    ::_exit(writeAll(writer.get(), out.data(), out.size()) == 0 ? 0 : 4);
  }
  writer.reset();
  std::string bytes;
  char chunk[4096];
  for (ssize_t got = 0; (got = ::read(reader.get(), chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Entries entries;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t pathEnd = bytes.find('\0', at);
    const std::size_t errorEnd = bytes.find('\0', pathEnd + 1);
    entries.emplace_back(bytes.substr(at, pathEnd - at),
                         bytes.substr(pathEnd + 1, errorEnd - pathEnd - 1));
    at = errorEnd + 1;
  }
  return entries;
}

TEST(PathSource, AFolderThatCannotBeWalkedIsAnEntryWithItsErrorAndTheWalkGoesOn) {
  TempDir dir;
  // Open to anyone down to the folders that are to be refused.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  makeDir(dir / "walk");
  writeFile(dir / "walk/a.mp3", "x");
  makeDir(dir / "walk/locked");
  writeFile(dir / "walk/locked/hidden.mp3", "x");
  writeFile(dir / "walk/z.mp3", "x");
  makeDir(dir / "closed");
  ASSERT_EQ(::chmod((dir / "walk/locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  const Entries got = entriesAsUser({dir / "walk", dir / "closed", dir / "walk/a.mp3"});
  ::chmod((dir / "walk/locked").c_str(), 0755);
  ::chmod((dir / "closed").c_str(), 0755);
  EXPECT_EQ(got, (Entries{{dir / "walk/a.mp3", ""},
                          {dir / "walk/locked", "Permission denied"},
                          {dir / "walk/z.mp3", ""},
                          {dir / "closed", "Permission denied"},
                          {dir / "walk/a.mp3", ""}}));
}

TEST(PathSource, AListGivesItsNulSeparatedEntriesAsTheyAre) {
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    std::string list;
    Entries expected;
  } cases[] = {
      {"empty", "", {}},
      {"one entry, ended", "one" + nul, {{"one", ""}}},
      {"the last entry without its NUL", "one" + nul + "two", {{"one", ""}, {"two", ""}}},
      {"names with newlines, blanks and an empty entry",
       "a\nb.mp3" + nul + nul + " c d " + nul + "\n" + nul + "last\n",
       {{"a\nb.mp3", ""}, {"", ""}, {" c d ", ""}, {"\n", ""}, {"last\n", ""}}},
      {"only an empty entry", nul, {{"", ""}}},
      {"names that look like options", "-r" + nul + "--" + nul, {{"-r", ""}, {"--", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PathSource source({}, false, openList(dir, c.list), kExtensions);
    EXPECT_EQ(source.knownCount(), -1);
    EXPECT_EQ(drain(source), c.expected);
  }
}

TEST(PathSource, AListThatCannotBeReadGivesItsErrorNotTheEnd) {
  TempDir dir;
  PathSource source({}, false, UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)),
                    kExtensions, "the list");
  PathSource::Entry entry;
  ASSERT_EQ(source.next(entry), PathSource::Next::kEntry);
  EXPECT_EQ(entry.path, "the list");
  EXPECT_EQ(entry.error, "Is a directory");
  EXPECT_EQ(source.next(entry), PathSource::Next::kEnd);
}

TEST(PathSource, AListWithRecursiveHasItsFoldersWalked) {
  TempDir dir;
  const std::string music = makeCollection(dir);
  PathSource source({}, true, openList(dir, music + "/sub" + std::string(1, '\0') + "x.txt"),
                    kExtensions);
  EXPECT_EQ(
      drain(source),
      (Entries{{music + "/sub/deeper/y.mp3", ""}, {music + "/sub/x.opus", ""}, {"x.txt", ""}}));
}

TEST(PathSource, AListStillBeingWrittenSaysToWaitUntilAWholeEntryIsThere) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd writer(ends[1]);
  PathSource source({}, false, UniqueFd(ends[0]), kExtensions);
  PathSource::Entry entry;
  const auto write = [&](const std::string& bytes) {
    ASSERT_EQ(::write(writer.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  };
  EXPECT_EQ(source.next(entry), PathSource::Next::kWait);
  write(std::string("one\0tw", 6));
  ASSERT_EQ(source.next(entry), PathSource::Next::kEntry);
  EXPECT_EQ(entry.path, "one");
  // Half an entry is no entry yet.
  EXPECT_EQ(source.next(entry), PathSource::Next::kWait);
  write(std::string("o\0thr", 5));
  ASSERT_EQ(source.next(entry), PathSource::Next::kEntry);
  EXPECT_EQ(entry.path, "two");
  EXPECT_EQ(source.next(entry), PathSource::Next::kWait);
  write("ee");
  EXPECT_EQ(source.next(entry), PathSource::Next::kWait);
  // The writer's end closed: what is left is the last entry.
  writer.reset();
  ASSERT_EQ(source.next(entry), PathSource::Next::kEntry);
  EXPECT_EQ(entry.path, "three");
  EXPECT_EQ(entry.error, "");
  EXPECT_EQ(source.next(entry), PathSource::Next::kEnd);
}

// The entries a walk of ROOT gives, as "PATH" or "PATH: ERROR", with SWAP
// run after the first.
std::vector<std::string> walk(const std::string& root, const std::function<void()>& swap) {
  PathSource source({root}, true, UniqueFd(), {"mp3"});
  std::vector<std::string> seen;
  PathSource::Entry entry;
  while (nextOf(source, entry) == PathSource::Next::kEntry) {
    seen.push_back(entry.error.empty() ? entry.path : entry.path + ": " + entry.error);
    if (seen.size() == 1) swap();
  }
  return seen;
}

// A folder swapped for a link to another tree after its parent was listed
// is never followed (a link to a folder is not, and one that replaces the
// folder between its look and its open is said to have changed); the walk
// goes on.
TEST(PathSource, StaysInItsTreeWhenAFolderIsSwappedForALink) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "victim").c_str(), 0755), 0);
  writeFile(dir / "victim/secret.mp3", "x");
  writeFile(root + "/0.mp3", "x");
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
  writeFile(root + "/a/in.mp3", "x");
  writeFile(root + "/b.mp3", "x");
  const std::vector<std::string> seen = walk(root, [&] {
    ASSERT_EQ(::rename((root + "/a").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::symlink("../victim", (root + "/a").c_str()), 0);
  });
  // Said, not dropped in silence, and not walked into.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      root + "/0.mp3", root + "/a: changed while it was walked", root + "/b.mp3"}));
}

// An entry removed after it was listed is not dropped in silence: a file's
// open says why; an entry whose look-up fails (a link, or a folder whose
// type is unknown) says so itself.
TEST(PathSource, AnEntryGoneSinceItWasListedIsSaid) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  writeFile(root + "/0.mp3", "x");
  writeFile(root + "/1.mp3", "x");
  const std::vector<std::string> seen =
      walk(root, [&] { ASSERT_EQ(::unlink((root + "/1.mp3").c_str()), 0); });
  EXPECT_EQ(seen, (std::vector<std::string>{root + "/0.mp3", root + "/1.mp3"}));
}

}  // namespace
}  // namespace tagprobe
