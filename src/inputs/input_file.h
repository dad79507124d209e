// Opening an argument for reading: the one way the tool opens a file it reads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace tagprobe {

// The unit in which the stream reads a file, and so how much of its start
// and end the read-ahead asks for. Each block is copied out of the page
// cache whole, so larger blocks cost warm runs; smaller ones cost a pread
// more a file, which a share that answers slowly pays for (docs/benchmarks.md,
// "Sizes chosen by measurement").
constexpr std::size_t kReadBlockSize = std::size_t{8} * 1024;

// A regular file, opened read-only: its size, and which file it is.
struct OpenedFile {
  UniqueFd fd;
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens PATH read-only when it is a regular file of the user's, and only
// then: a handle (O_PATH) first, which opens nothing, so that a device, a
// FIFO or a socket is never opened (opening one can block, rewind a tape or
// take a controlling terminal); a file of the kernel's own (procfs, sysfs…)
// refused; then that same file reopened through /proc/self/fd without
// blocking and without taking a terminal, so that nothing a link or a rename
// puts in its place is opened instead. On failure returns an empty
// descriptor and sets REASON, and ERROR where given to the errno behind it
// (0 for a refusal); without /proc, nothing can be opened.
OpenedFile openInput(const char* path, std::string& reason, int* error = nullptr);

// openInput(), and where ROOT (the canonical path of a folder walked) is not
// empty, only a file that lies beneath it, as the kernel names the file
// opened: a link that leads out of the folder walked, or a path swapped for
// one since it was listed, opens nothing ("it leads out of the folder
// walked").
OpenedFile openInputBeneath(const char* path, const std::string& root, std::string& reason,
                            int* error = nullptr);

// A file this process holds open already (FD), as openInput() gives one: a
// descriptor of its own, not inherited, its size and identity; empty with
// REASON when it cannot be had or is no regular file.
OpenedFile openHanded(int fd, std::string& reason);

// Which files PATH names: the entry as lstat() sees it, and for a symbolic
// link the file it leads to; none when it cannot be looked up.
std::vector<std::pair<dev_t, ino_t>> filesNamedBy(const char* path);

// The read-ahead hints of one run's files, given from one thread or several.
class ReadHints {
 public:
  // Asks the kernel to start reading FILE's first and last kReadBlockSize
  // bytes, where the library looks first, unless its start is in the page
  // cache already (the file has been read, as in a re-run). Once many files
  // in a row were cached, only one in kLookEvery is looked at, until one is
  // found not to be: a warm re-run pays nearly nothing. Never waits on the
  // disk or a share for the answer.
  void hint(const OpenedFile& file);

  // How many files were looked at so far.
  unsigned looks() const { return looks_.load(std::memory_order_relaxed); }

  static constexpr unsigned kCachedToTrust = 16;
  static constexpr unsigned kLookEvery = 8;

 private:
  std::atomic<unsigned> cachedInARow_{0};
  std::atomic<unsigned> passed_{0};
  std::atomic<unsigned> looks_{0};
};

}  // namespace tagprobe
