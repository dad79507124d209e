// A folder's entries, listed for a walk where the walk cannot hold the run:
// asked of the opener (or, reading here, of this process), they come back in
// pieces, so that an entry whose look-up never answers costs that entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tagprobe {

// What to list.
struct ListRequest {
  std::uint32_t key = 0;  // the asker's, answered with every piece
  std::string path;
  // A path the run was given: followed through a link, and, when it is no
  // folder, answered as such. Otherwise a folder a walk found, opened
  // without following a link unless FOLLOW.
  bool argument = false;
  bool follow = false;  // every link is followed (-L)

  // The canonical path of the folder walked, which a folder found in it
  // must lie beneath (unless FOLLOW); empty for an argument.
  std::string root;
  std::uint32_t skip = 0;      // the entries, in order, already named
  std::uint32_t lookFrom = 0;  // the first whose look-up is still to come
};

// What a walk needs of one entry.
enum class EntryKind : std::uint8_t {
  kFile = 1,          // a regular file
  kFolder = 2,        // a folder
  kLinkToFile = 3,    // a symbolic link that leads to a regular file
  kLinkToFolder = 4,  // a symbolic link that leads to a folder
  kLinkNowhere = 5,   // a symbolic link that leads to nothing
  kOther = 6,         // anything else: a FIFO, a device, a socket, a link to one
  kGone = 7,          // it could not be looked at: REASON says why
  // A link, or an entry of a type its folder does not say: a look-up of its
  // own tells, and a later piece gives its kind in its place.
  kNeedsLook = 8,
};

struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  std::string reason;  // kGone
};

// Some of a folder's entries, in byte order of their names, from FIRST on:
// first every entry, a kind for each as its folder gives it (NAMED set on
// the piece after which none is left to come), then in place of each that
// needs a look-up, its kind as the look-up found it.
struct ListingPiece {
  std::uint32_t key = 0;
  std::uint32_t first = 0;
  std::vector<ListedEntry> entries;
  bool named = false;  // every entry is in this piece or the ones before
  bool done = false;   // the last piece
  // Why the folder could not be listed (the last piece; no entries then).
  std::string error;
  // The entry looked up now, the one at FIRST, where the look-up may take
  // long: the one a listing that stops here is stuck on.
  std::string lookingAt;
  // The first piece's: an argument that is no folder (nothing else then),
  // and the folder's canonical path and identity.
  bool notAFolder = false;
  std::string canonical;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

}  // namespace tagprobe
