// Asking the kernel for the next files while the current one is parsed, so
// that a cold cache, a network share or a spinning disk costs less waiting.
#pragma once

#include <sys/types.h>

#include <vector>

#include "input_file.h"
#include "read_stream.h"

namespace tagprobe {

class ReadAhead {
 public:
  // How many arguments ahead are opened, and how much of the start and of the
  // end of each (where the library looks first) the kernel is asked to read:
  // one block of the stream. Measured on 1000 files of 0.5 to 5 MB, cold:
  // 373 ms without read-ahead, 152 to 155 ms with 4 or 8 files of 16 KiB,
  // 165 ms with 16 files, 168 ms with 32 KiB, 342 ms with 256 KiB (the
  // floor: 284 to 311 ms); warm, 16 KiB costs 9 ms over none, 64 KiB 22 ms.
  // 8 files keep more of a slow disk's or a share's latency hidden than 4.
  static constexpr int kWindow = 8;
  static constexpr off_t kSpan = off_t{ReadStream::kBlockSize};

  // For PATHS[0..END), which must outlive this object.
  ReadAhead(const char* const* paths, int end);

  // PATHS[INDEX] as opened ahead, or an empty descriptor when it was not, in
  // which case the caller opens it at its turn as usual. Then opens (through
  // openInput, so only regular files) and hints the next kWindow arguments,
  // while enough descriptors stay free.
  OpenedFile take(int index);

 private:
  void openAhead(int index);

  const char* const* paths_;
  int end_;
  long descriptorLimit_;
  int next_ = 0;                   // the first index not yet considered for opening ahead
  std::vector<OpenedFile> ahead_;  // by index % (kWindow + 1)
  std::vector<int> indexOf_;
};

}  // namespace tagprobe
