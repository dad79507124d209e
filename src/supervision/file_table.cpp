/*
 * Holds the files in a map by id, with a set of ids or a counter beside it for each state, so that
 * counting a state or finding its first file needs no walk over the map. A file enters by add(),
 * moves on through opened() and give(), may come back by giveBack(), and leaves by finish() or
 * takeAll(). The sets and counters must agree with each entry's state, so a change of state goes
 * through setState().
 */
#include "supervision/file_table.h"

#include <utility>

namespace tagprobe {

void FileTable::add(FileToRead file, State state, Nanoseconds now) {
  const FileId id = file.file;
  Entry entry;
  entry.file = std::move(file);
  entry.since = now;
  auto [at, added] = entries_.emplace(id, std::move(entry));
  // An id already held keeps its first entry, state and counts; the new one is dropped.
  if (!added) return;
  // Counted in no state yet: setState() counts it in its first.
  at->second.state = State::kGiven;
  // Balances the decrement setState() makes on leaving kGiven: with 2 given, this makes 3 and
  // setState() brings it back to 2.
  ++given_;
  setState(at->second, state);
}

FileTable::Entry* FileTable::find(FileId file) {
  const auto at = entries_.find(file);
  return at == entries_.end() ? nullptr : &at->second;
}

const FileTable::Entry* FileTable::find(FileId file) const {
  const auto at = entries_.find(file);
  return at == entries_.end() ? nullptr : &at->second;
}

std::size_t FileTable::count(State state) const {
  switch (state) {
    case State::kUnopened:
      return unopened_;
    case State::kOpening:
      return opening_.size();
    case State::kOpened:
      return opened_.size();
    case State::kGiven:
      return given_;
  }
  return 0;
}

std::optional<FileId> FileTable::firstOpened() const {
  if (opened_.empty()) return std::nullopt;
  return *opened_.begin();
}

std::optional<schedule::Opening> FileTable::earliestOpening() const {
  if (opening_.empty()) return std::nullopt;
  const FileId first = *opening_.begin();
  // at() finds the entry: an id leaves opening_ before or together with its entry.
  return schedule::Opening{first, entries_.at(first).since};
}

void FileTable::restartOpening(FileId file, Nanoseconds now) {
  Entry* entry = find(file);
  // Every file being opened starts anew together, so that the first still
  // has been opening the longest.
  if (entry && entry->state == State::kOpening) entry->since = now;
}

// The result is a copy, so a caller may change states while going through it.
std::vector<FileId> FileTable::inState(State state) const {
  std::vector<FileId> files;
  if (state == State::kOpening) return {opening_.begin(), opening_.end()};
  if (state == State::kOpened) return {opened_.begin(), opened_.end()};
  for (const auto& [id, entry] : entries_) {
    if (entry.state == state) files.push_back(id);
  }
  return files;
}

// The entry must already be counted in its old state, or an unsigned counter at 0 would wrap.
// Moving to the same state changes nothing.
void FileTable::setState(Entry& entry, State state) {
  const FileId id = entry.file.file;
  switch (entry.state) {
    case State::kUnopened:
      --unopened_;
      break;
    case State::kOpening:
      opening_.erase(id);
      break;
    case State::kOpened:
      opened_.erase(id);
      break;
    case State::kGiven:
      --given_;
      break;
  }
  entry.state = state;
  switch (state) {
    case State::kUnopened:
      ++unopened_;
      break;
    case State::kOpening:
      opening_.insert(id);
      break;
    case State::kOpened:
      opened_.insert(id);
      break;
    case State::kGiven:
      ++given_;
      break;
  }
}

void FileTable::opened(FileId file, UniqueFd fd, off_t size) {
  Entry* entry = find(file);
  if (!entry) return;
  entry->fd = std::move(fd);
  entry->size = size;
  setState(*entry, State::kOpened);
}

void FileTable::give(FileId file, std::size_t reader) {
  Entry* entry = find(file);
  if (!entry) return;
  entry->reader = reader;
  setState(*entry, State::kGiven);
}

void FileTable::giveBack(FileId file) {
  Entry* entry = find(file);
  // give() left the descriptor in the entry, so the file can be given again without another open.
  if (entry && entry->state == State::kGiven) setState(*entry, State::kOpened);
}

void FileTable::finish(FileId file, std::vector<UniqueFd>& closing) {
  const auto at = entries_.find(file);
  if (at == entries_.end()) return;
  // Counted in no state from here on.
  setState(at->second, State::kGiven);
  --given_;
  // Moved out first, since erasing the entry destroys whatever descriptor it still holds.
  if (at->second.fd) closing.push_back(std::move(at->second.fd));
  entries_.erase(at);
}

std::vector<FileToRead> FileTable::takeAll(std::vector<UniqueFd>& closing) {
  std::vector<FileToRead> files;
  files.reserve(entries_.size());
  for (auto& [id, entry] : entries_) {
    files.push_back(std::move(entry.file));
    if (entry.fd) closing.push_back(std::move(entry.fd));
  }
  entries_.clear();
  opening_.clear();
  opened_.clear();
  unopened_ = 0;
  given_ = 0;
  return files;
}

}  // namespace tagprobe
