/*
 * Reads files in the calling process, one per wait(), while their paths are also handed to a
 * read-ahead. give() queues a file, and wait() takes the front one and reads it before returning.
 * localReader() confines the process before it builds the reader.
 */
#include "isolation/local_reader.h"

#include <poll.h>

#include "isolation/sandbox.h"
#include "read/media_reader.h"

namespace tagprobe {

// As many ahead as the read-ahead opens, and the one being read.
std::size_t LocalReader::window() const { return static_cast<std::size_t>(ReadAhead::kWindow) + 1; }

std::size_t LocalReader::room() const {
  // The sizes are unsigned, so a queue longer than the window must yield 0 instead of wrapping
  // round.
  return queue_.size() < window() ? window() - queue_.size() : 0;
}

void LocalReader::give(FileToRead file) {
  // The path is handed over before FILE is moved from. The arrival number counts calls of give(),
  // and wait() asks the read-ahead by it, not by seq.
  ahead_.add(file.path);
  queue_.push_back({std::move(file), arrivals_++});
}

std::vector<FileToRead> LocalReader::takeBack() {
  std::vector<FileToRead> held;
  for (Queued& queued : queue_) held.push_back(std::move(queued.file));
  // arrivals_ runs on, so files given later do not reuse the numbers of those taken back.
  queue_.clear();
  return held;
}

bool LocalReader::inProgress(std::uint64_t seq) const {
  return !queue_.empty() && queue_.front().file.seq == seq;
}

void LocalReader::wait(std::vector<FileDone>& done, int list) {
  if (queue_.empty()) {
    // LIST is polled only with nothing queued, and then without a time limit; a negative LIST
    // returns at once.
    if (list >= 0) {
      pollfd readable = {list, POLLIN, 0};
      ::poll(&readable, 1, -1);
    }
    return;
  }
  Queued queued = std::move(queue_.front());
  queue_.pop_front();
  FileDone file;
  file.seq = queued.file.seq;
  file.read = readFile(queued.file.path.c_str(), ahead_.take(queued.arrival), readsPropertyMap_);
  done.push_back(std::move(file));
}

std::unique_ptr<FileReader> localReader(const RunConfig& config,
                                        const std::vector<int>& writableDirs) {
  enterSandbox(SandboxRole::kAlone, -1, writableDirs);
  return std::make_unique<LocalReader>(config);
}

}  // namespace tagprobe
