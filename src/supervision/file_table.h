// Every file handed to the pool and not yet done, each in exactly one state:
// waiting for an opener, being opened, opened and waiting for a reader, or
// in a reader's queue. Opened files keep their descriptor until they are
// done, so that a file read once more needs no second open.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/clock.h"
#include "common/file_id.h"
#include "common/file_reader.h"
#include "common/unique_fd.h"
#include "supervision/scheduler.h"

namespace tagprobe {

class FileTable {
 public:
  enum class State : unsigned char {
    kUnopened,  // handed over while no opener could start
    kOpening,   // asked of the opener
    kOpened,    // open, waiting for a reader
    kGiven,     // in a reader's queue
  };

  struct Entry {
    FileToRead file;
    State state = State::kOpening;
    Nanoseconds since{0};         // when it was asked of the opener
    UniqueFd fd;                  // once opened
    off_t size = 0;               // what it measured when it was opened
    std::size_t reader = 0;       // kGiven: whose queue holds it
    bool descriptorLost = false;  // opened once, with no room here for its descriptor
  };

  // Adds FILE in STATE (kUnopened or kOpening), since NOW.
  void add(FileToRead file, State state, Nanoseconds now);

  // The entry of FILE, or null when it is not held.
  Entry* find(FileId file);
  const Entry* find(FileId file) const;

  // Files held, in every state, and in one.
  std::size_t size() const { return entries_.size(); }
  std::size_t count(State state) const;

  // The first file opened and waiting for a reader.
  std::optional<FileId> firstOpened() const;
  // The file being opened the longest: files are asked for in order, so the
  // first.
  std::optional<schedule::Opening> earliestOpening() const;
  // Every file in STATE, in order.
  std::vector<FileId> inState(State state) const;

  // FILE, being opened, is asked of a new opener at NOW: its time opening
  // starts anew.
  void restartOpening(FileId file, Nanoseconds now);
  // FILE is open at SIZE bytes: it waits for a reader.
  void opened(FileId file, UniqueFd fd, off_t size);
  // FILE goes to the queue of READER.
  void give(FileId file, std::size_t reader);
  // FILE, given, goes back among those waiting for a reader.
  void giveBack(FileId file);

  // FILE is done: it is held no more, and its descriptor, if it has one,
  // goes to CLOSING, to be closed with others.
  void finish(FileId file, std::vector<UniqueFd>& closing);

  // Every file held, in order, taken out of the table; their descriptors go
  // to CLOSING.
  std::vector<FileToRead> takeAll(std::vector<UniqueFd>& closing);

 private:
  void setState(Entry& entry, State state);

  std::map<FileId, Entry> entries_;
  // The kOpening and kOpened files, in order: what the pool looks for
  // first, without a walk over every entry.
  std::set<FileId> opening_;
  std::set<FileId> opened_;
  std::size_t unopened_ = 0;
  std::size_t given_ = 0;
};

}  // namespace tagprobe
