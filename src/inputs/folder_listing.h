// Listing a folder for a walk, where the listing may wait on a share: the
// opener does it for a run with readers, this process for one without.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/folder_listing.h"

namespace tagprobe {

// The most bytes of names a piece carries, so that it fits one packet.
constexpr std::size_t kListingPieceBytes = 6144;

// Lists REQUEST's folder and hands SEND its pieces, in order, the last one
// done: its entries in byte order of their names, from REQUEST.skip on, each
// told apart as a walk needs (by the type its folder gives, and where that
// is a link or unknown, by a look-up of its own, before which what is ready
// goes out with the entry's name, so that a look-up that never returns
// leaves the entries before it answered and names itself). A folder that cannot be listed, or that
// is no longer where the walk found it (a link now, or outside REQUEST.root), is one piece with the
// error.
void listFolder(const ListRequest& request, const std::function<void(ListingPiece&&)>& send);

// Whether the canonical PATH lies at or beneath the canonical ROOT.
bool isBeneath(const std::string& path, const std::string& root);

// The canonical path of the open descriptor FD, as the kernel names it
// (through /proc); empty when it cannot be had.
std::string canonicalPathOf(int fd);

}  // namespace tagprobe
