// The seam between the run's one loop over the files and whoever reads them:
// sandboxed worker processes, or, where none can start, this process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/media_info.h"

namespace tagprobe {

// A file handed over: its place in the run and its path.
struct FileToRead {
  std::uint64_t seq = 0;
  std::string path;
  bool retried = false;  // its first reader ended or lied on it: this is its second
};

// A file done: its place in the run and what reading it gave (its failure in
// read.error when it could not be read, whatever the reason: the library
// crashed, a budget ran out, the reader lied).
struct FileDone {
  std::uint64_t seq = 0;
  FileRead read;
};

class FileReader {
 public:
  virtual ~FileReader() = default;

  // How many more files it takes now; none while it holds enough.
  virtual std::size_t room() const = 0;

  // How far ahead of the file whose turn it is files may be handed over:
  // what is read early waits for its turn, and this bounds it.
  virtual std::size_t window() const = 0;

  // Hands over FILE, whose seq is above every one handed over before.
  virtual void give(FileToRead file) = 0;

  // Whether it cannot read at all (no worker could be started), and why: the
  // caller then goes on with another reader, handing it takeBack() first.
  virtual bool broken() const = 0;
  virtual std::string whyBroken() const = 0;

  // The files handed over and not yet done, in order, taken back from a
  // reader that cannot go on.
  virtual std::vector<FileToRead> takeBack() = 0;

  // Whether the file of SEQ, handed over, is being read or is next: its
  // banner is due.
  virtual bool inProgress(std::uint64_t seq) const = 0;

  // No more files will be handed over.
  virtual void endOfFiles() = 0;

  // Waits for news, and adds the files done to DONE, in any order. Returns
  // at the latest when LIST (a descriptor, or -1) is readable, when a budget
  // is due, at BY (on monotonicNow()'s clock), or when the reader cannot go on
  // (broken()). Never blocks forever on a reader. With ONLY_FOR, while the
  // records waiting for their turn are many bytes, only the file of that seq
  // is taken, where it is being read: readers ahead of it wait, their
  // budgets held.
  virtual void wait(std::vector<FileDone>& done, int list, std::optional<std::uint64_t> onlyFor,
                    Nanoseconds by) = 0;

  // Whether wait() reads a file itself, in this process, and so returns
  // only once that file is read, whatever BY says.
  virtual bool readsInWait() const { return false; }

  // Adds to IDS which files PATHS[0..END) name: each entry as lstat() sees
  // it, and for a link the file it leads to, looked up elsewhere than in
  // this process, so that a path on a share that stopped answering cannot
  // hold it. Returns how many paths were not looked up by BY, or before a
  // terminating signal came: what they name is unknown. -1 when the reader
  // cannot look paths up, and the caller looks them up itself.
  virtual int identify(const char* const* /*paths*/, int /*end*/, Nanoseconds /*by*/,
                       std::vector<std::pair<dev_t, ino_t>>& /*ids*/) {
    return -1;
  }

  // Every file is done: the readers end, within their wall-clock budget.
  virtual void finish() = 0;

  // This process is to end by the terminating signal SIG: the readers get
  // their grace to end by it too, then are killed.
  virtual void endBySignal(int sig) = 0;
};
}  // namespace tagprobe
