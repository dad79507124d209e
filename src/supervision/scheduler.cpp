/*
 * Decides how files are shared among reader processes, and when helpers are started, watched and
 * given up on. Each function works from its arguments and constants alone and keeps no state, so
 * callers bring the time and current reader views. shapeFor() sets the limits batchSize() and
 * chooseReader() work within, while showsNoProgress() underlies takesFiles() and givesUpQueue(),
 * and so the choice of readers and the forks asked for.
 */
#include "supervision/scheduler.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tagprobe::schedule {

namespace {

// Room for the report, the covers, the channels and the list.
constexpr std::size_t kKeptDescriptors = 64;
constexpr std::size_t kDescriptorsPerFile = 4;
constexpr std::size_t kMostZygotes = 4;
constexpr std::size_t kJobsPerZygote = 4;

}  // namespace

Shape shapeFor(std::size_t jobs, bool readerPerFile, std::size_t openBudget) {
  Shape shape;
  shape.readers = std::max<std::size_t>(jobs, 1);
  shape.perReader = readerPerFile ? 1 : kFilesInFlight;
  shape.openBudget = std::max<std::size_t>(openBudget, 1);
  shape.readerPerFile = readerPerFile;
  return shape;
}

std::size_t wantedOpenFiles(std::size_t window) {
  return window * kDescriptorsPerFile + kKeptDescriptors;
}

std::size_t descriptorBudget(std::size_t window, std::size_t soft) {
  // The fallback applies before the subtraction could wrap, and meets the formula without a step:
  // 81 descriptors give 17 / 4 = 4 files, as 80 do. With 1024, 960 / 4 allows 240.
  const std::size_t budget = soft > kKeptDescriptors + 16
                                 ? (soft - kKeptDescriptors) / kDescriptorsPerFile
                                 : kDescriptorsPerFile;
  return std::min(window, budget);
}

std::size_t zygoteCount(std::size_t jobs, bool readerPerFile) {
  if (!readerPerFile) return 1;
  // Rounded up: 9 jobs give 12 / 4 = 3 zygotes, 0 still give one, and 17 or more stay at four.
  return std::clamp<std::size_t>((jobs + kJobsPerZygote - 1) / kJobsPerZygote, 1, kMostZygotes);
}

bool showsNoProgress(const ReaderView& reader, Nanoseconds now) {
  // A held reader is not being read from, so its silence proves nothing.
  return reader.queued > 0 && !reader.held && now - reader.fileStarted >= kNoProgress;
}

bool takesFiles(const ReaderView& reader, Nanoseconds now) {
  return !reader.gaveUpQueue && !reader.toldNoMore && !showsNoProgress(reader, now);
}

bool givesUpQueue(const ReaderView& reader, Nanoseconds now) {
  return reader.running && !reader.gaveUpQueue && reader.queued > 1 && showsNoProgress(reader, now);
}

std::size_t batchSize(const Shape& shape) {
  // Half a reader's share: 100 open files among 8 readers leave 12 each, so 6 when perReader is at
  // least 12. A share of 1 gives 0, with which waitsForBatch() never waits.
  return std::min(shape.perReader, shape.openBudget / std::max<std::size_t>(shape.readers, 1)) / 2;
}

bool inTurn(FileId file, const std::optional<Opening>& earliest, Nanoseconds now) {
  return !earliest || file < earliest->file || now - earliest->since > kSlowFile;
}

std::optional<std::size_t> chooseReader(const std::vector<ReaderView>& readers, const Shape& shape,
                                        bool fresh, bool startsAtOnce, Nanoseconds now) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const ReaderView& reader = readers[i];
    if (reader.unusable || !reader.refills || reader.queued >= shape.perReader) continue;
    if (!reader.running) {
      // An empty place serves a fresh reader even if the start must be waited for; otherwise it
      // counts only when one starts at once.
      if (!fresh && !startsAtOnce) continue;
    } else if (fresh ? !(reader.handedNothing && reader.queued == 0) : !takesFiles(reader, now)) {
      continue;
    }
    // Strictly fewer, so the lowest index wins a tie.
    if (!best || reader.queued < readers[*best].queued) best = i;
  }
  return best;
}

bool waitsForBatch(const ReaderView& chosen, bool opening, bool moreToCome, std::size_t opened,
                   std::size_t batch) {
  // A reader down to its last file is not kept waiting, as it would soon be idle.
  return chosen.queued > 1 && opening && moreToCome && opened < batch;
}

bool goesAfterRecord(const ReaderView& reader, Nanoseconds now, bool outOfMemory,
                     bool readerPerFile) {
  return outOfMemory || reader.gaveUpQueue || now - reader.fileStarted > kSlowFile || readerPerFile;
}

bool readsAgain(bool alreadyRetried, bool budgetOverrun) {
  return !alreadyRetried && !budgetOverrun;
}

bool toldNoMoreFiles(const ReaderView& reader, bool filesComing, bool readerPerFile) {
  return reader.running && !reader.toldNoMore && !filesComing &&
         !(readerPerFile && reader.queued > 0);
}

std::size_t forksWanted(const std::vector<ReaderView>& readers, std::size_t coming,
                        bool readerPerFile, Nanoseconds now) {
  if (coming == 0) return 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  std::size_t taking = 0;  // running, and able to take files now
  for (const ReaderView& reader : readers) {
    if (reader.running) {
      ++running;
      if (takesFiles(reader, now)) ++taking;
    } else if (!reader.unusable) {
      ++idle;
    }
  }
  if (readerPerFile) {
    return std::min({coming, std::max<std::size_t>(4, 2 * (idle + running)), kForkedAhead});
  }
  // Readers stuck on a file, or told there are no more, count for none.
  const std::size_t worth =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(coming))));
  // 100 files coming are worth 10 readers; with 3 taking files, 7 more are wanted, if as many
  // places are idle. The inner min keeps the unsigned difference from wrapping.
  return std::min(idle, worth - std::min(taking, worth));
}

Nanoseconds helperPatience(Nanoseconds wallBudget) {
  return std::clamp<Nanoseconds>(wallBudget / 2, std::chrono::milliseconds(500),
                                 std::chrono::seconds(2));
}

bool helperStalled(Nanoseconds owingSince, Nanoseconds now, Nanoseconds patience) {
  return owingSince != Nanoseconds::max() && now - owingSince >= patience;
}

Nanoseconds restartPause(int failures) {
  if (failures <= 0) return Nanoseconds(0);
  // Doubles from 100 ms and stays at 1.6 s from the fifth failure on.
  return std::chrono::milliseconds(100) * (1 << std::min(failures - 1, 4));
}

Nanoseconds sendPause(int refusals) {
  if (refusals <= 0) return Nanoseconds(0);
  // Doubles from 1 ms and stays at 64 ms from the seventh refusal on.
  return std::chrono::milliseconds(1) * (1 << std::min(refusals - 1, 6));
}

bool givesUpStarting(int failures) { return failures >= kHelperStartsInARow; }

// Too many descriptors in flight is a passing state, so it brings nothing nearer to being given
// up.
bool startFailureCounts(int error) { return error != ETOOMANYREFS; }

Nanoseconds nextLook(const ReaderView& reader, Nanoseconds nextCheck, Nanoseconds wallDeadline) {
  if (reader.queued == 0) return Nanoseconds::max();
  Nanoseconds next = std::min(nextCheck, wallDeadline);
  // Matches givesUpQueue(): the caller must wake when the files behind a stuck one can be handed
  // back, which may come before either budget is due.
  if (!reader.gaveUpQueue && !reader.held && reader.queued > 1) {
    next = std::min(next, reader.fileStarted + kNoProgress);
  }
  return next;
}

}  // namespace tagprobe::schedule
