// The rules by which the pool shares files among its readers, as pure
// functions of a clock reading and a snapshot of the readers: which reader
// takes the next file, how many at a time, when a reader gives up its queue
// or goes, when a file is read once more, how many readers are forked ahead.
// The pool calls them; each has a unit test of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/file_id.h"

namespace tagprobe::schedule {

// How many files a reader is sent ahead of the one it is on: enough for it
// never to wait for files, and for the batches it is refilled by to be
// large, as each packet wakes it, which costs the supervisor as much as
// handing over the files themselves when the readers are idle between
// packets, as they are with one per CPU. Records that wait for an earlier
// one are bounded by as many per reader: a reader far ahead waits.
constexpr std::size_t kFilesInFlight = 128;
// Checking a stream takes milliseconds where reading its tags takes tens of
// microseconds: a checking run keeps few files in each reader, so that they
// spread over every reader as it starts instead of queueing in the first.
constexpr std::size_t kCheckedInFlight = 4;

// The most readers forked ahead of need, with a reader per file.
constexpr std::size_t kForkedAhead = 32;

// A reader that takes longer than this on a file gets no further file: real
// files take milliseconds, and a taken-over reader that holds each file just
// under the budget then costs one file, not every later one. An open that
// makes no progress this long lets the files opened after it go out.
constexpr Nanoseconds kSlowFile = std::chrono::seconds(1);

// A reader that shows no progress for this long gives up the files queued
// behind the one it is on, and takes no more: they go to the others instead
// of waiting out its budget. Short, since a file given up may land behind
// another stuck file and wait this long again there; a slow but sound file
// costs no more than its reader's restart.
constexpr Nanoseconds kNoProgress = std::chrono::milliseconds(250);

// A helper (the opener, a zygote) answers at once whatever it is asked:
// its work is a fork, a reap or a look at a thread's progress. One that
// owes an answer for its patience (helperPatience()) is stopped, starved or
// stuck, and is replaced.

// A helper is asked whether it is there once it has sent nothing this long
// while it owes answers: opens on a slow share take this long, a stopped
// helper longer.
constexpr Nanoseconds kHelperQuiet = std::chrono::milliseconds(250);
// How many times in a row a helper (or a reader's start) may fail before
// the pool stops trying: one that keeps failing (no process or descriptor
// left for it) costs a moment, not a run.
constexpr int kHelperStartsInARow = 3;

struct Shape {
  std::size_t readers = 1;     // places for a reader, -j
  std::size_t perReader = 1;   // the most files a reader holds at once
  std::size_t openBudget = 1;  // the most files held at once, open or opening
  bool readerPerFile = false;  // --isolation=file
};

// What the rules look at of one reader's place.
struct ReaderView {
  bool running = false;       // a reader process is there
  bool unusable = false;      // none could be started in it
  bool toldNoMore = false;    // told there are no more files
  bool gaveUpQueue = false;   // keeps only the file it is on, then goes
  bool held = false;          // waits on this side: records many bytes, or its file unsent
  bool handedNothing = true;  // has never been handed a file
  // Had at most a batch's files when this round of hand-outs began: it may
  // be refilled in the round, up to what it may hold.
  bool refills = true;
  std::size_t queued = 0;      // files given and not yet recorded
  Nanoseconds fileStarted{0};  // when the file it is on started
};

// Readers for -j JOBS: a place each, shared or one per file.
Shape shapeFor(std::size_t jobs, bool readerPerFile, std::size_t openBudget);

// How many files may be in flight, open or opening, for a WINDOW of files
// with a soft limit on open files of SOFT: four descriptors a file (the
// opener's, the one in flight, the supervisor's, the reader's), after room
// for the report, the covers, the channels and the list.
std::size_t descriptorBudget(std::size_t window, std::size_t soft);

// The soft limit on open files a WINDOW of files wants.
std::size_t wantedOpenFiles(std::size_t window);

// How many zygotes fork the readers: with a reader per file the forks are
// the serial stage (half a millisecond each, most of it the kernel copying
// page tables), so one for every four jobs, four at most; else one.
std::size_t zygoteCount(std::size_t jobs, bool readerPerFile);

// Whether READER has been on its file for kNoProgress with no record: one
// held back is not to blame.
bool showsNoProgress(const ReaderView& reader, Nanoseconds now);

// Whether running READER may be given files now: it has not given up its
// queue, has not been told there are no more, and shows progress.
bool takesFiles(const ReaderView& reader, Nanoseconds now);

// Whether READER gives up the files queued behind the one it is on: it
// shows no progress and has files behind it.
bool givesUpQueue(const ReaderView& reader, Nanoseconds now);

// How many files a reader is sent at a time: half of what it may hold, and
// of its share of the descriptors, which a low limit on open files makes
// the smaller.
std::size_t batchSize(const Shape& shape);

// The oldest file still being opened, and since when.
struct Opening {
  FileId file;
  Nanoseconds since;
};

// Whether FILE, opened, may go to a reader now: files go out in order, so
// that a file opened early is never queued behind a later one that may be
// stuck on a dead share, unless the earliest open (EARLIEST) has made no
// progress for kSlowFile.
bool inTurn(FileId file, const std::optional<Opening>& earliest, Nanoseconds now);

// The reader to give the next file to, among READERS: the one with the
// fewest files among those that take one now (none that held more than a
// batch when the round began, or holds as many as it may); with FRESH (a file read
// once more), only a place without a running reader. A place yet to start
// its reader takes one only when STARTS_AT_ONCE (a reader is ready to be
// taken, or none runs at all): the files go to the running readers
// meanwhile, rather than wait on a fork. With FRESH, a running reader that
// was never handed a file counts as a fresh one. Nothing when none takes it.
std::optional<std::size_t> chooseReader(const std::vector<ReaderView>& readers, const Shape& shape,
                                        bool fresh, bool startsAtOnce, Nanoseconds now);

// Whether the file for CHOSEN waits to go with a batch: a reader with files
// queued behind the one it is on is sent more only a batch at a time while
// more are being opened (OPENING) and more may come, as each packet wakes
// it; OPENED files are ready to go.
bool waitsForBatch(const ReaderView& chosen, bool opening, bool moreToCome, std::size_t opened,
                   std::size_t batch);

// Whether READER, having just sent a record of a file that took it from
// READER.fileStarted to NOW, takes no further file and goes: after a file
// that ran it out of memory, a slow file, once it gave up its queue, or
// with a reader per file.
bool goesAfterRecord(const ReaderView& reader, Nanoseconds now, bool outOfMemory,
                     bool readerPerFile);

// Whether a file whose reader ended or lied on it is read once more rather
// than failed: a reader taken over by an earlier file may have ended or lied
// on it, so an innocent file is blamed only when a fresh reader fails on it
// too. Never for a budget overrun, which is the file's own.
bool readsAgain(bool alreadyRetried, bool budgetOverrun);

// Whether READER, running, is told there are no more files: none are coming
// (FILES_COMING false) and, with a reader per file, it has none (told
// while on one, it would start to end by itself and be killed halfway).
bool toldNoMoreFiles(const ReaderView& reader, bool filesComing, bool readerPerFile);

// How many readers to have forked ahead, with COMING files opened or being
// opened: a reader takes far longer to start (fork, sandbox, page faults:
// about half a millisecond) than to read a file. With a reader per file,
// several at once, so that one is ready as each file comes; else about the
// square root of the files coming, where the time to start readers and the
// time they save balance, less the readers taking files now, and no more
// than the places without one.
std::size_t forksWanted(const std::vector<ReaderView>& readers, std::size_t coming,
                        bool readerPerFile, Nanoseconds now);

// How long a helper may owe an answer, with a wall-clock budget of
// WALL_BUDGET per file: half the budget, so that files waiting on it wait
// for its successor, not for their budget to run out; two seconds at the
// most, as a machine under load may keep a process from running for a
// while; half a second at the least.
Nanoseconds helperPatience(Nanoseconds wallBudget);

// Whether a helper that has owed an answer since OWING_SINCE (max when it
// owes none) is to be replaced at NOW, given its PATIENCE.
bool helperStalled(Nanoseconds owingSince, Nanoseconds now, Nanoseconds patience);

// How long to wait before starting again what failed FAILURES times in a
// row: a tenth of a second, doubled each time, so that a process limit or
// a descriptor shortage that passes is waited out, and one that stays costs
// little.
Nanoseconds restartPause(int failures);

// How long to wait before sending to a reader again after REFUSALS sends in
// a row were refused for too many descriptors in flight (this user's
// processes have more on their way than one may have open): no poll() says
// when they are taken, so a millisecond, doubled each time up to a bound,
// where trying at once would spin a CPU until then.
Nanoseconds sendPause(int refusals);

// Whether what failed FAILURES times in a row is given up on.
bool givesUpStarting(int failures);

// Whether a reader's start that failed for ERROR (an errno) counts toward
// giving up (givesUpStarting()): not one the zygote was refused for this
// user's descriptors in flight (ETOOMANYREFS), which its other processes
// hold and which pass, however low the limit on open files, as they are
// taken; it is tried again after a sendPause() instead.
bool startFailureCounts(int error);

// When READER must be looked at next, its records aside: its CPU time is due
// to be read at NEXT_CHECK, its file overruns the wall-clock budget at
// WALL_DEADLINE, or it shows no progress for long enough to give up its
// queue, unless it is held. Never while it holds no file.
Nanoseconds nextLook(const ReaderView& reader, Nanoseconds nextCheck, Nanoseconds wallDeadline);

}  // namespace tagprobe::schedule
