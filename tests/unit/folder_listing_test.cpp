/*
 * Checks how listFolder reports a folder as a series of pieces: first the names, then an
 * announcement and an answer for each link looked up, and last a piece marked done. The helper
 * listed gathers the pieces in the order they arrive, and the tests then check their numbering,
 * sizes and final kinds. Other tests cover asking again from a later entry, requests that cannot
 * be listed, and the path helpers isBeneath and canonicalPathOf. The folders, links and pipes are
 * real ones made in temporary directories.
 */
#include "inputs/folder_listing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

std::vector<ListingPiece> listed(const ListRequest& request) {
  std::vector<ListingPiece> pieces;
  listFolder(request, [&](ListingPiece&& piece) { pieces.push_back(std::move(piece)); });
  return pieces;
}

ListRequest requestFor(const std::string& path, std::string root = {}) {
  ListRequest request;
  // An arbitrary value; the first test checks that each piece carries it back.
  request.key = 7;
  request.path = path;
  request.root = std::move(root);
  return request;
}

std::string canonical(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which is why it is freed below. On failure
  // it returns null, which becomes an empty string here, and free accepts null.
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : "";
  std::free(resolved);
  return result;
}

// The kind of each entry once every piece is in, by its index.
std::vector<std::pair<std::string, EntryKind>> finalKinds(const std::vector<ListingPiece>& pieces) {
  std::vector<std::pair<std::string, EntryKind>> kinds;
  for (const ListingPiece& piece : pieces) {
    for (std::size_t k = 0; k < piece.entries.size(); ++k) {
      // A piece's entries are numbered from its first, so a later piece about the same entry
      // overwrites the earlier one. That is how a link's kNeedsLook gives way to the kind its
      // look-up found.
      const std::size_t at = piece.first + k;
      if (kinds.size() <= at) kinds.resize(at + 1);
      kinds[at] = {piece.entries[k].name, piece.entries[k].kind};
    }
  }
  return kinds;
}

// A folder with one entry of every kind a walk tells apart.
struct EveryKind {
  // Declared as a member so that the directory exists before the constructor body fills it. The
  // checks there are EXPECT, since ASSERT returns from the function and cannot be used in a
  // constructor.
  TempDir dir;
  EveryKind() {
    writeFile(dir / "b-file.mp3", "x");
    EXPECT_EQ(::mkdir((dir / "c-folder").c_str(), 0755), 0);
    EXPECT_EQ(::symlink("b-file.mp3", (dir / "d-to-file").c_str()), 0);
    EXPECT_EQ(::symlink("c-folder", (dir / "e-to-folder").c_str()), 0);
    // symlink does not check its target, so making a link to a missing name succeeds.
    EXPECT_EQ(::symlink("nowhere", (dir / "f-to-nothing").c_str()), 0);
    EXPECT_EQ(::mkfifo((dir / "g-fifo").c_str(), 0644), 0);
    EXPECT_EQ(::symlink("g-fifo", (dir / "h-to-fifo").c_str()), 0);
    writeFile(dir / "A-upper.mp3", "x");  // before every lower case name in byte order
  }
};

TEST(FolderListing, NamesEveryEntryInByteOrderBeforeAnyLookUpAndThenTellsEachLinkApart) {
  EveryKind folder;
  const std::vector<ListingPiece> pieces = listed(requestFor(folder.dir.path()));
  ASSERT_FALSE(pieces.empty());
  for (const ListingPiece& piece : pieces) EXPECT_EQ(piece.key, 7U);
  // The first piece names them all, links still to be looked at.
  const ListingPiece& first = pieces.front();
  EXPECT_TRUE(first.named);
  EXPECT_EQ(first.first, 0U);
  EXPECT_EQ(first.canonical, canonical(folder.dir.path()));
  struct stat self = {};
  ASSERT_EQ(::stat(folder.dir.path().c_str(), &self), 0);
  EXPECT_EQ(first.inode, static_cast<std::uint64_t>(self.st_ino));
  std::vector<std::string> names;
  for (const ListedEntry& entry : first.entries) names.push_back(entry.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"A-upper.mp3", "b-file.mp3", "c-folder", "d-to-file",
                                      "e-to-folder", "f-to-nothing", "g-fifo", "h-to-fifo"}));
  // Index 3 is d-to-file, the first link in byte order.
  EXPECT_EQ(first.entries[3].kind, EntryKind::kNeedsLook);
  // Each look-up is announced by a piece of its own before its answer.
  for (std::size_t k = 1; k + 1 < pieces.size(); k += 2) {
    // Here k is an announcement and k + 1 its answer. The four links d, e, f and h fill pieces 1
    // to 8, and the loop's bound keeps it off the last piece, which is the done one.
    EXPECT_FALSE(pieces[k].lookingAt.empty());
    EXPECT_TRUE(pieces[k].entries.empty());
    ASSERT_EQ(pieces[k + 1].entries.size(), 1U);
    EXPECT_EQ(pieces[k + 1].entries[0].name, pieces[k].lookingAt);
  }
  EXPECT_TRUE(pieces.back().done);
  EXPECT_TRUE(pieces.back().error.empty());
  const std::vector<std::pair<std::string, EntryKind>> expected = {
      {"A-upper.mp3", EntryKind::kFile},
      {"b-file.mp3", EntryKind::kFile},
      {"c-folder", EntryKind::kFolder},
      {"d-to-file", EntryKind::kLinkToFile},
      {"e-to-folder", EntryKind::kLinkToFolder},
      {"f-to-nothing", EntryKind::kLinkNowhere},
      {"g-fifo", EntryKind::kOther},
      {"h-to-fifo", EntryKind::kOther},
  };
  EXPECT_EQ(finalKinds(pieces), expected);
}

TEST(FolderListing, ALaterAskSkipsWhatWasNamedAndLooksUpOnlyWhatIsLeft) {
  EveryKind folder;
  ListRequest request = requestFor(folder.dir.path());
  // Counts entries in byte order: 4 leaves out indexes 0 to 3, so the first entry named again is
  // index 4, e-to-folder.
  request.skip = 4;      // through d-to-file
  request.lookFrom = 5;  // e-to-folder was looked up already
  const std::vector<ListingPiece> pieces = listed(request);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().first, 4U);
  ASSERT_EQ(pieces.front().entries.size(), 4U);
  EXPECT_EQ(pieces.front().entries[0].name, "e-to-folder");
  std::vector<std::string> lookedAt;
  for (const ListingPiece& piece : pieces) {
    if (!piece.lookingAt.empty()) lookedAt.push_back(piece.lookingAt);
  }
  // From index 5 on there are f-to-nothing, g-fifo and h-to-fifo. The fifo is not a link and needs
  // no look-up, so only the other two are announced.
  EXPECT_EQ(lookedAt, (std::vector<std::string>{"f-to-nothing", "h-to-fifo"}));
  EXPECT_TRUE(pieces.back().done);
  // The numbering runs on over the skipped entries: the done piece stands one past the last index,
  // at 8 for eight entries.
  EXPECT_EQ(pieces.back().first, 8U);
}

TEST(FolderListing, ManyNamesComeInPiecesThatEachFitAPacketAndFollowOneAnother) {
  TempDir dir;
  const std::string longName(200, 'n');
  constexpr int kFiles = 100;
  // Starting at 1000 gives each name four digits and so 204 bytes. A hundred of them make 20400
  // bytes, which must not fit in one piece for the count below to exceed 1.
  for (int k = 0; k < kFiles; ++k) writeFile(dir / (longName + std::to_string(1000 + k)), "");
  const std::vector<ListingPiece> pieces = listed(requestFor(dir.path()));
  std::uint32_t next = 0;
  std::size_t pieceCount = 0;
  for (const ListingPiece& piece : pieces) {
    if (piece.done) break;
    // Each piece must start exactly where the one before it ended, so no name is lost or sent
    // twice.
    EXPECT_EQ(piece.first, next);
    std::size_t bytes = 0;
    for (const ListedEntry& entry : piece.entries) bytes += entry.name.size();
    EXPECT_LE(bytes, kListingPieceBytes);
    next += static_cast<std::uint32_t>(piece.entries.size());
    ++pieceCount;
    // Only the piece that brings the count to 100 may say that all names are in. Plain files need
    // no look-ups, so nothing else comes before the done piece.
    EXPECT_EQ(piece.named, next == kFiles);
  }
  EXPECT_EQ(next, static_cast<std::uint32_t>(kFiles));
  EXPECT_GT(pieceCount, 1U);
}

TEST(FolderListing, WhatCannotBeListedIsOnePieceThatSaysWhy) {
  TempDir dir;
  writeFile(dir / "song.mp3", "x");
  ASSERT_EQ(::mkdir((dir / "walked").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
  // The target is relative to the folder holding the link, so from walked it leads to elsewhere,
  // outside the root used below.
  ASSERT_EQ(::symlink("../elsewhere", (dir / "walked/became-a-link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "walked/sub").c_str(), 0755), 0);
  // The root is made canonical because the folder's resolved path is compared with it; a temporary
  // directory may itself be reached through a link.
  const std::string root = canonical(dir / "walked");
  struct Case {
    const char* what;
    ListRequest request;
    bool notAFolder;
    std::string error;
  };
  ListRequest argumentFile = requestFor(dir / "song.mp3");
  // For an argument, not being a folder is an answer and not an error: notAFolder is set and error
  // stays empty, even when the path is missing. The same song.mp3 met during a walk, with a root,
  // is an error instead.
  argumentFile.argument = true;
  ListRequest argumentMissing = requestFor(dir / "missing");
  argumentMissing.argument = true;
  ListRequest argumentLink = requestFor(dir / "walked/became-a-link");
  argumentLink.argument = true;
  ListRequest followed = requestFor(dir / "walked/became-a-link", root);
  // Same path and root as the case that fails with "changed while it was walked"; follow alone
  // makes it succeed, though the target lies outside the root.
  followed.follow = true;
  const Case cases[] = {
      {"an argument that is a file", argumentFile, true, ""},
      {"an argument that is missing", argumentMissing, true, ""},
      {"a folder found that is a link now", requestFor(dir / "walked/became-a-link", root), false,
       "changed while it was walked"},
      {"a folder found that is a file now", requestFor(dir / "song.mp3", root), false,
       "changed while it was walked"},
      {"a folder found outside the folder walked", requestFor(dir / "elsewhere", root), false,
       "changed while it was walked"},
      {"a folder found that is gone", requestFor(dir / "walked/gone", root), false,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::vector<ListingPiece> pieces = listed(c.request);
    ASSERT_EQ(pieces.size(), 1U) << c.what;
    EXPECT_TRUE(pieces[0].done) << c.what;
    EXPECT_TRUE(pieces[0].entries.empty()) << c.what;
    EXPECT_EQ(pieces[0].notAFolder, c.notAFolder) << c.what;
    EXPECT_EQ(pieces[0].error, c.error) << c.what;
  }
  // Where the walk was given the link, or follows every link, it leads on.
  for (const ListRequest& request : {argumentLink, followed}) {
    const std::vector<ListingPiece> pieces = listed(request);
    ASSERT_FALSE(pieces.empty());
    EXPECT_TRUE(pieces.front().error.empty()) << pieces.front().error;
    EXPECT_EQ(pieces.front().canonical, canonical(dir / "elsewhere"));
  }
  // The counterpart to the failures above: a real folder under the root is listed without error,
  // so having a root does not by itself refuse a request.
  const std::vector<ListingPiece> beneath = listed(requestFor(dir / "walked/sub", root));
  ASSERT_FALSE(beneath.empty());
  EXPECT_TRUE(beneath.front().error.empty()) << beneath.front().error;
}

// A plain prefix test would get "/musicals/a.mp3" in "/music" wrong, as the match must end at a
// slash or at the end of the path. The root counts as beneath itself, "/" holds every absolute
// path although it already ends in a slash, and an empty path or root gives false.
TEST(FolderListing, IsBeneathComparesWholeNamesOfTheCanonicalPath) {
  const struct {
    const char* path;
    const char* root;
    bool beneath;
  } cases[] = {
      {"/music", "/music", true},     {"/music/a.mp3", "/music", true},
      {"/music/x/y", "/music", true}, {"/musicals/a.mp3", "/music", false},
      {"/mus", "/music", false},      {"/other/music", "/music", false},
      {"/anything", "/", true},       {"/", "/", true},
      {"", "/music", false},          {"/music", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBeneath(c.path, c.root), c.beneath) << c.path << " in " << c.root;
  }
}

TEST(FolderListing, TheCanonicalPathOfADescriptorIsTheFilesAndNothingForAPipe) {
  TempDir dir;
  writeFile(dir / "song.mp3", "x");
  ASSERT_EQ(::symlink("song.mp3", (dir / "link.mp3").c_str()), 0);
  // Opening through the link gives a descriptor of song.mp3 itself, so the path found must be the
  // target's and not link.mp3.
  const UniqueFd file(::open((dir / "link.mp3").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  EXPECT_EQ(canonicalPathOf(file.get()), canonical(dir / "song.mp3"));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A pipe has no path in the file system, so the answer is empty. Its two ends are plain
  // descriptors, closed by hand below, while UniqueFd closes the file.
  EXPECT_EQ(canonicalPathOf(ends[0]), "");
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace tagprobe
