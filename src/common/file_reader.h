// The seam between the run's one loop over the files and whoever reads them:
// sandboxed reader processes, or, where none can start, this process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/file_id.h"
#include "common/folder_listing.h"
#include "common/media_info.h"

namespace tagprobe {

// A file handed over: which it is, and its path.
struct FileToRead {
  FileId file;
  std::string path;
  bool retried = false;  // its first reader ended or lied on it: this is its second
  // Found by a walk: the canonical path of the folder walked, which the file
  // opened must lie beneath (empty for a file named, or with -L).
  std::string beneath;
  // A file this process holds open for the whole run (standard input made a
  // file), read through a descriptor of its own instead of opened by path;
  // -1 for every other.
  int handed = -1;
};

// A file done: which, and what reading it gave (its failure in read.error
// when it could not be read, whatever the reason: the library crashed, a
// budget ran out, the reader lied).
struct FileDone {
  FileId file;
  FileRead read;
};

// Which files the paths given to lookUp() name: each entry as lstat() sees
// it, and for a link the file it leads to; UNKNOWN counts the paths not
// looked up in time, which may name any file.
struct LookedUpPaths {
  std::vector<std::pair<dev_t, ino_t>> ids;
  int unknown = 0;
};

// What to wait for at the most.
struct WaitFor {
  int list = -1;                        // a descriptor whose being readable ends the wait
  Nanoseconds by = Nanoseconds::max();  // on monotonicNow()'s clock
  // The file whose turn it is, and how many more bytes of records the
  // caller takes before it: see FileReader::wait().
  std::optional<FileId> front;
  std::size_t roomForRecords = SIZE_MAX;
};

// What a wait brought.
struct ReaderNews {
  std::vector<FileDone> done;             // in any order
  std::optional<LookedUpPaths> lookedUp;  // the answer to lookUp(), once whole
  std::vector<ListingPiece> listed;       // pieces of the listings asked for, in order for each
  std::optional<std::string> cannotGoOn;  // why the reader cannot read at all

  void clear() {
    done.clear();
    lookedUp.reset();
    listed.clear();
    cannotGoOn.reset();
  }
};

class FileReader {
 public:
  virtual ~FileReader() = default;

  struct Capacity {
    std::size_t room;  // how many more files it takes now
    // How far ahead of the file whose turn it is files may be handed over:
    // what is read early waits for its turn, and this bounds it.
    std::size_t window;
    // Whether wait() reads a file itself, in this process, and so returns
    // only once that file is read, whatever its deadline says.
    bool readsInWait;
  };
  virtual Capacity capacity() const = 0;

  // Hands over FILE, which comes after every file handed over before.
  virtual void give(FileToRead file) = 0;

  // No more files will be handed over.
  virtual void endOfFiles() = 0;

  // Whether FILE, handed over, is being read or opened: its banner is due.
  virtual bool inProgress(FileId file) const = 0;

  // Has PATHS looked up (see LookedUpPaths), elsewhere than in this process
  // where it can, so that a path on a share that stopped answering cannot
  // hold it; the answer comes in a wait's news, by BY at the latest.
  virtual void lookUp(std::vector<std::string> paths, Nanoseconds by) = 0;

  // Has a folder listed for a walk (see ListRequest), elsewhere than in this
  // process where it can, so that a folder or an entry on a share that
  // stopped answering cannot hold it: its pieces come in a wait's news, in
  // order; an entry whose look-up takes longer than the wall-clock budget
  // comes as gone, with the budget's reason, and a folder that is not
  // listed in that time as one that could not be.
  virtual void list(ListRequest request) = 0;

  // Waits for news and adds it to NEWS: files done, the answer to lookUp(),
  // or that it cannot read at all. Returns at the latest when UNTIL.list is
  // readable, when a budget is due, at UNTIL.by, or with news; never blocks
  // for ever on a reader. Every byte a reader sends counts against
  // UNTIL.roomForRecords, the records it has taken and the frames it is
  // taking alike: once they fill it, only the reader of UNTIL.front is
  // read from, where that file is being read, and readers ahead of it wait,
  // their budgets held.
  virtual void wait(const WaitFor& until, ReaderNews& news) = 0;

  // The files handed over and not yet done, in order, taken back from a
  // reader that cannot go on, for another to read.
  virtual std::vector<FileToRead> takeBack() = 0;

  // The run is over, or a terminating signal SIGNAL came (0 for none): the
  // readers end, within their wall-clock budget, or their grace to end by
  // the signal too, and are killed after it.
  virtual void finish(int signal) = 0;
};

}  // namespace tagprobe
