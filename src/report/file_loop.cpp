/*
 * Keeps a queue of entries pulled before their turn, gives the paths of those without an error to
 * ReadAhead, and reports the front one with the descriptor take() returns, if there is one.
 */
#include "report/file_loop.h"

#include <deque>

#include "read/read_ahead.h"
#include "report/file_report.h"

namespace tagprobe {

long runFileLoop(const NextEntry& next, const ReportContext& context, bool details) {
  struct Waiting {
    PathSource::Entry entry;
    int index;  // among the files, for the read-ahead
  };
  std::deque<Waiting> waiting;
  ReadAhead ahead;
  int files = 0;
  bool more = true;
  long finished = 0;
  while (context.report.stream()) {
    // The next entries are taken early, so that their files can be opened
    // ahead.
    while (more && waiting.size() <= static_cast<std::size_t>(ReadAhead::kWindow)) {
      PathSource::Entry entry;
      more = next(entry);
      if (!more) break;
      const bool isFile = entry.error.empty();
      if (isFile) ahead.add(entry.path);
      // An index must match the order of add() calls, so file, error, file get 0, -1, 1.
      waiting.push_back({std::move(entry), isFile ? files++ : -1});
    }
    if (waiting.empty()) break;
    const Waiting current = std::move(waiting.front());
    waiting.pop_front();
    ++finished;
    if (current.index < 0) {
      reportFailure(current.entry.path, current.entry.error, context);
      continue;
    }
    if (reportFile(current.entry.path, context, ahead.take(current.index), details) ==
        FileOutcome::kOutOfMemory) {
      break;
    }
  }
  return finished;
}

int runFileLoop(const char* const* paths, int first, int end, const ReportContext& context) {
  int at = first;
  const long done = runFileLoop(
      [&](PathSource::Entry& entry) {
        if (at >= end) return false;
        entry = {paths[at++], {}};
        return true;
      },
      context);
  // Not at, which has run ahead with the queue: from 2, out of memory on paths[4] gives 2 + 3 = 5.
  return first + static_cast<int>(done);
}

}  // namespace tagprobe
