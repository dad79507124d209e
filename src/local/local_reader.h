// Reading in this process, behind the same seam as the readers: for a host
// where no reader process can start. A file that crashes the library ends
// the run, and no budget can stop a parse.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/file_reader.h"
#include "common/run_config.h"
#include "local/read_ahead.h"

namespace tagprobe {

// Reads the files it is given one at a time, in order, opening the next ones
// ahead. It confines nothing: localReader() confines the process first.
class LocalReader final : public FileReader {
 public:
  explicit LocalReader(const RunConfig& config) : plan_(config.plan()) {}

  Capacity capacity() const override;
  void give(FileToRead file) override;
  void endOfFiles() override {}
  bool inProgress(FileId file) const override;
  // Looks the paths up here, at once: the answer comes with the next wait.
  void lookUp(std::vector<std::string> paths, Nanoseconds by) override;
  // Lists the folder here, at once, however long that takes: the pieces come
  // with the next wait.
  void list(ListRequest request) override;
  // Reads one file, the next: the caller shows its banner before, so that a
  // file the library never comes back from is named. With none to read,
  // waits for the list.
  void wait(const WaitFor& until, ReaderNews& news) override;
  std::vector<FileToRead> takeBack() override;
  void finish(int /*signal*/) override {}

 private:
  // How many times the memory cap is raised after a file ran the library
  // out of memory, and what the files after that get.
  static constexpr int kMemoryRaises = 3;
  static const char kNoMemoryLeft[];
  void raiseMemoryCap();

  struct Queued {
    FileToRead file;
    int arrival;  // for the read-ahead, which numbers its files in order
  };

  ReadPlan plan_;
  ReadAhead ahead_;
  std::deque<Queued> queue_;
  std::optional<LookedUpPaths> lookedUp_;
  std::vector<ListingPiece> listed_;
  int arrivals_ = 0;
  int outOfMemory_ = 0;  // files that ran the library out of memory
};

// This process, after it has confined itself so that it can still do what
// the run needs (walk folders, read the terminal's size, write the report
// and the diagnostics) and nothing else: it writes no file; no budget can
// stop a parse here.
std::unique_ptr<FileReader> localReader(const RunConfig& config);

}  // namespace tagprobe
