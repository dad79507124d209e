#include "supervision/file_opening.h"

#include <limits.h>

#include <cerrno>

#include "common/diagnostics.h"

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
  whyBroken_ = "cannot start a worker process: " + errorText(errno);
  return false;
}

bool FileOpening::open(const FileToRead& file) {
  if (broken() || (!opener_.running() && !start())) return false;
  opener_.open(file.file, file.path);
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
}

void FileOpening::finishLookUp() {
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

void FileOpening::takeAnswers(FileTable& table, std::vector<FileDone>& failed) {
  const bool alive = opener_.receive(opened_, found_);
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
  opener_.retire();
  if (lookUp_) finishLookUp();
  // One that ends again and again without an answer (it cannot even
  // start: no descriptor is left for it) is given up on.
  if (++endsInARow_ > kOpenerEnds) {
    whyBroken_ = "the process that opens the files keeps ending";
    return;
  }
  if (!start()) return;
  for (const FileId file : table.inState(FileTable::State::kOpening)) {
    opener_.open(file, table.find(file)->file.path);
  }
  opener_.sendPending();
}

}  // namespace tagprobe
