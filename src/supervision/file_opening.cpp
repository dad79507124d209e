#include "supervision/file_opening.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>

#include "common/diagnostics.h"
#include "supervision/budgets.h"
#include "supervision/scheduler.h"

namespace tagprobe {

namespace {

// How many times in a row the opener may end without having answered
// anything before it is given up on.
constexpr int kOpenerEnds = 3;

}  // namespace

bool FileOpening::start() {
  // As many opens at once as readers read, and two at the least, so that a
  // file on a slow share does not hold up the next.
  if (opener_.start(threads_)) return true;
  whyBroken_ = errorText(errno);
  return false;
}

bool FileOpening::open(const FileToRead& file) {
  if (broken() || (!opener_.running() && !start())) return false;
  opener_.open(file.file, file.path, file.beneath);
  startOwing();
  return true;
}

void FileOpening::lookUp(const std::vector<std::string>& paths, Nanoseconds by) {
  lookUp_ = PendingLookUp{};
  lookUp_->by = by;
  if (broken() || (!opener_.running() && !start())) {
    // Not one can be looked up: each may name any file.
    lookUp_->waiting = paths.size();
    finishLookUp();
    return;
  }
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // No file has a path this long: it names nothing to keep.
    if (paths[k].size() >= PATH_MAX) continue;
    opener_.lookUp(static_cast<std::uint32_t>(k), paths[k]);
    ++lookUp_->waiting;
  }
  if (lookUp_->waiting > 0) startOwing();
}

void FileOpening::finishLookUp() {
  if (!lookUp_) return;
  lookUp_->found.unknown = static_cast<int>(lookUp_->waiting);
  answered_ = std::move(lookUp_->found);
  lookUp_.reset();
}

std::optional<LookedUpPaths> FileOpening::lookedUp(Nanoseconds now) {
  if (lookUp_ && (lookUp_->waiting == 0 || now >= lookUp_->by)) finishLookUp();
  std::optional<LookedUpPaths> answer = std::move(answered_);
  answered_.reset();
  return answer;
}

void FileOpening::addTo(PollSet& poll) const {
  if (!opener_.running()) return;
  poll.add(opener_.channel(),
           static_cast<short>(POLLIN | (opener_.requestsPending() ? POLLOUT : 0)),
           PollSet::Owner::kOpener);
}

void FileOpening::takeAnswers(FileTable& table, std::vector<FileDone>& failed, bool roomToCome) {
  std::vector<ListingPiece> pieces;
  const bool alive = opener_.receive(opened_, found_, lost_, pieces);
  const Nanoseconds now = monotonicNow();
  for (ListingPiece& piece : pieces) {
    const auto asked = asked_.find(piece.key);
    // Of a listing asked again since, or given up on.
    if (asked == asked_.end()) continue;
    const auto under = listings_.find(asked->second);
    if (under == listings_.end() || under->second.asked != piece.key) continue;
    Listing& listing = under->second;
    follow(listing, piece);
    listing.since = now;
    piece.key = listing.request.key;
    if (piece.done) {
      asked_.erase(asked);
      listings_.erase(under);
    }
    endsInARow_ = 0;
    listed_.push_back(std::move(piece));
  }
  for (const FileId file : lost_) {
    FileTable::Entry* entry = table.find(file);
    if (!entry || entry->state != FileTable::State::kOpening) continue;
    ranOut_ = true;
    // Lost again with no other file to give a descriptor back: this
    // process has no room for a single file beside its channels.
    if (entry->descriptorLost && !roomToCome) {
      whyBroken_ = errorText(EMFILE);
      continue;
    }
    entry->descriptorLost = true;
    waitingForRoom_.push_back(file);
  }
  lost_.clear();
  for (OpenedInput& answer : opened_) {
    const FileTable::Entry* entry = table.find(answer.file);
    // Given up on already: it took longer than its budget.
    if (!entry || entry->state != FileTable::State::kOpening) continue;
    if (answer.opened.fd) {
      table.opened(answer.file, std::move(answer.opened.fd), answer.opened.size);
    } else {
      FileDone done;
      done.file = answer.file;
      done.read.error = std::move(answer.reason);
      failed.push_back(std::move(done));
    }
  }
  for (LookedUp& found : found_) {
    if (!lookUp_ || lookUp_->waiting == 0) continue;
    for (const FileIdentity& id : found.identities) {
      lookUp_->found.ids.emplace_back(static_cast<dev_t>(id.device), static_cast<ino_t>(id.inode));
    }
    --lookUp_->waiting;
  }
  if (!opened_.empty() || !found_.empty()) endsInARow_ = 0;
  // Nothing stays held: a descriptor no file took is closed now.
  opened_.clear();
  found_.clear();
  if (alive) return;
  // One that ends again and again without an answer (it cannot even
  // start: no descriptor is left for it) is given up on.
  if (++endsInARow_ > kOpenerEnds) {
    opener_.retire();
    if (lookUp_) finishLookUp();
    whyBroken_ = "the process that opens the files keeps ending";
    return;
  }
  replace(table, monotonicNow());
}

void FileOpening::askForLost(FileTable& table, std::size_t room) {
  if (!opener_.running()) return;
  std::size_t asked = 0;
  while (asked < room && !waitingForRoom_.empty()) {
    const FileId file = waitingForRoom_.front();
    waitingForRoom_.pop_front();
    const FileTable::Entry* entry = table.find(file);
    if (entry && entry->state == FileTable::State::kOpening) {
      opener_.open(file, entry->file.path, entry->file.beneath);
      ++asked;
    }
  }
  opener_.sendPending();
}

void FileOpening::startOwing() {
  if (!owingSince_) owingSince_ = monotonicNow();
}

void FileOpening::replace(FileTable& table, Nanoseconds now) {
  opener_.retire();
  pinged_.reset();
  waitingForRoom_.clear();
  if (lookUp_) finishLookUp();
  if (!start()) return;
  for (const FileId file : table.inState(FileTable::State::kOpening)) {
    table.restartOpening(file, now);
    const FileTable::Entry* entry = table.find(file);
    opener_.open(file, entry->file.path, entry->file.beneath);
  }
  // A listing goes on from where it was.
  for (auto& [key, listing] : listings_) {
    ask(listing, listing.unresolved.empty() ? listing.named : *listing.unresolved.begin(), now);
  }
  opener_.sendPending();
}

void FileOpening::follow(Listing& listing, const ListingPiece& piece) {
  if (!piece.lookingAt.empty()) {
    listing.looking = piece.first;
    listing.lookingAt = piece.lookingAt;
  }
  for (std::size_t k = 0; k < piece.entries.size(); ++k) {
    const auto at = piece.first + static_cast<std::uint32_t>(k);
    if (at >= listing.named) {
      listing.named = at + 1;
      if (piece.entries[k].kind == EntryKind::kNeedsLook) listing.unresolved.insert(at);
    } else {
      // A look-up's answer, in the entry's place.
      listing.unresolved.erase(at);
      if (listing.looking == at) listing.looking.reset();
    }
  }
  if (piece.named) listing.allNamed = true;
}

void FileOpening::ask(Listing& listing, std::uint32_t lookFrom, Nanoseconds now) {
  asked_.erase(listing.asked);
  listing.asked = nextAsked_++;
  if (nextAsked_ == 0) nextAsked_ = 1;
  asked_[listing.asked] = listing.request.key;
  listing.since = now;
  listing.looking.reset();
  listing.lookingAt.clear();
  ListRequest request = listing.request;
  request.skip = listing.named;
  request.lookFrom = lookFrom;
  opener_.list(listing.asked, request);
}

void FileOpening::list(const ListRequest& request, Nanoseconds now) {
  if (broken() || (!opener_.running() && !start())) {
    ListingPiece piece;
    piece.key = request.key;
    piece.done = true;
    piece.error = whyBroken_.empty() ? std::string("no process could list it") : whyBroken_;
    listed_.push_back(std::move(piece));
    return;
  }
  Listing& listing = listings_[request.key];
  listing = Listing{};
  listing.request = request;
  listing.named = request.skip;
  ask(listing, request.lookFrom, now);
  opener_.sendPending();
  startOwing();
}

std::vector<ListingPiece> FileOpening::takeListed(Nanoseconds now) {
  // A listing that made no progress for its budget: an entry whose look-up
  // never returned is given up on, and the listing goes on after it; a
  // folder that never answered is given up on.
  for (auto at = listings_.begin(); at != listings_.end();) {
    Listing& listing = at->second;
    if (now - listing.since < budgets_.wall) {
      ++at;
      continue;
    }
    ListingPiece piece;
    piece.key = listing.request.key;
    if (listing.looking) {
      const std::uint32_t stuck = *listing.looking;
      piece.first = stuck;
      piece.entries.push_back(
          {listing.lookingAt, EntryKind::kGone, wallBudgetText(budgets_, "looked up")});
      listing.unresolved.erase(stuck);
      listed_.push_back(std::move(piece));
      // Nothing after it to look up, every entry named: the listing is
      // whole. Else it is asked again, for what is left.
      if (listing.allNamed && listing.unresolved.empty()) {
        ListingPiece last;
        last.key = listing.request.key;
        last.first = listing.named;
        last.done = true;
        listed_.push_back(std::move(last));
        asked_.erase(listing.asked);
        at = listings_.erase(at);
        continue;
      }
      ask(listing, stuck + 1, now);
      opener_.sendPending();
      ++at;
      continue;
    }
    piece.first = listing.named;
    piece.done = true;
    piece.error = wallBudgetText(budgets_, "listed");
    listed_.push_back(std::move(piece));
    asked_.erase(listing.asked);
    at = listings_.erase(at);
  }
  std::vector<ListingPiece> taken;
  taken.swap(listed_);
  return taken;
}

Nanoseconds FileOpening::listingDeadline() const {
  Nanoseconds next = Nanoseconds::max();
  for (const auto& [key, listing] : listings_) next = std::min(next, listing.since + budgets_.wall);
  return next;
}

Nanoseconds FileOpening::watch(Nanoseconds now, FileTable& table) {
  if (!opener_.running()) return Nanoseconds::max();
  const bool owes =
      table.count(FileTable::State::kOpening) > 0 || (lookUp_ && lookUp_->waiting > 0);
  if (!owes) {
    owingSince_.reset();
    pinged_.reset();
    return Nanoseconds::max();
  }
  // Quiet since it was last heard from, or since it was first asked for
  // what it owes now.
  if (!owingSince_) owingSince_ = now;
  const Nanoseconds quietSince = std::max(opener_.lastHeard(), *owingSince_);
  if (pinged_ && opener_.lastHeard() >= *pinged_) pinged_.reset();
  if (pinged_) {
    const Nanoseconds patience = schedule::helperPatience(budgets_.wall);
    if (!schedule::helperStalled(*pinged_, now, patience)) return *pinged_ + patience;
    // Counted as an end: one that keeps stalling is given up on.
    if (++endsInARow_ > kOpenerEnds) {
      opener_.retire();
      if (lookUp_) finishLookUp();
      whyBroken_ = "the process that opens the files stopped answering";
      return Nanoseconds::max();
    }
    replace(table, now);
    return now + schedule::kHelperQuiet;
  }
  if (now - quietSince < schedule::kHelperQuiet) return quietSince + schedule::kHelperQuiet;
  opener_.ping();
  opener_.sendPending();
  pinged_ = now;
  return now + schedule::helperPatience(budgets_.wall);
}

}  // namespace tagprobe
