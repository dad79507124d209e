// Asking the kernel for the next files while the current one is parsed, so
// that a cold cache, a network share or a spinning disk costs less waiting.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <thread>

#include "inputs/input_file.h"

namespace tagprobe {

class ReadAhead {
 public:
  // How many arguments ahead are opened; ReadHints::hint() asks the kernel for
  // one block of the stream at the start and at the end of each. Cold, a
  // window of a few files more than halves a run; more files, or more than a
  // block each, gain nothing cold and cost warm runs. 8 files keep more of a
  // slow disk's or a share's latency hidden than 4 (docs/benchmarks.md,
  // "Sizes chosen by measurement").
  static constexpr int kWindow = 8;

  // The paths come by add(), numbered from FIRST on. The opening is done by
  // a thread of its own, so that a file whose open never returns (a share
  // that stopped answering) holds up no other file: the one that needs it
  // opens it at its turn and waits there, where a budget can name it.
  explicit ReadAhead(int first = 0);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Adds the path of the next index; only paths added may be opened ahead.
  void add(std::string path);

  // The file of INDEX as opened ahead, or an empty descriptor when it was not, in
  // which case the caller opens it at its turn as usual. A file opened ahead
  // has the size it has now; one renamed over or removed since is still the
  // file that was opened. Then lets the
  // thread open (through openInput, so only regular files) and hint the next
  // kWindow paths added, while enough descriptors stay free.
  OpenedFile take(int index);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread opener_;
};

}  // namespace tagprobe
