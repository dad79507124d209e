// The sandboxed readers' pool: the state of every file and reader, and the
// steps the pool takes over them, shared by the two files that carry them
// out: worker_pool.cpp (what the run loop asks of it) and pool_events.cpp
// (what a poll brings: answers, records, readers' ends). The rules of who
// gets what are the scheduler's (scheduler.h); the files' states are the
// table's (file_table.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/file_reader.h"
#include "common/run_config.h"
#include "common/unique_fd.h"
#include "supervision/file_opening.h"
#include "supervision/file_table.h"
#include "supervision/poll_set.h"
#include "supervision/reader_fleet.h"
#include "supervision/scheduler.h"

namespace tagprobe {

class WorkerPool final : public FileReader {
 public:
  using State = FileTable::State;

  // The pool for CONFIG: its shape, its readers, its opener, none started.
  explicit WorkerPool(const RunConfig& config);

  Capacity capacity() const override {
    // The descriptors of files done that wait to be closed count too.
    const std::size_t held = table_.size() + finished_.size() + closing_.size();
    return {held < shape_.openBudget ? shape_.openBudget - held : 0,
            shape_.readers * schedule::kFilesInFlight, false};
  }

  // The file goes to the opener; once it is open, to a reader.
  void give(FileToRead file) override;

  void endOfFiles() override {
    endOfFiles_ = true;
    tellIdleReadersNoMore();
  }

  // A file being opened is in progress too: an open that never returns is
  // the file's own, and shows with its banner.
  bool inProgress(FileId file) const override {
    const FileTable::Entry* entry = table_.find(file);
    return entry && (entry->state == State::kOpening || readers_.reading(file));
  }

  // The opener looks the paths up, with the threads it opens with; the
  // answers come in as the files do.
  void lookUp(std::vector<std::string> paths, Nanoseconds by) override {
    opening_.lookUp(paths, by);
  }

  // The opener lists the folders too, each piece within the wall-clock
  // budget; the pieces come in as the files do.
  void list(ListRequest request) override { opening_.list(request, monotonicNow()); }

  void wait(const WaitFor& until, ReaderNews& news) override;

  std::vector<FileToRead> takeBack() override;

  // Told there are no more files and given the wall-clock budget, the
  // readers end by themselves, as their leak check in sanitized builds
  // wants; passed a terminating signal, they get the grace to end by it.
  void finish(int signal) override;

 private:
  static FileDone failure(FileId file, std::string reason) {
    FileDone done;
    done.file = file;
    done.read.error = std::move(reason);
    return done;
  }

  // FILE is done, failed for REASON.
  void fail(FileId file, std::string reason);

  // Moves what is done, and a look-up answered, into NEWS; whether there
  // was anything.
  bool deliver(ReaderNews& news);

  // The places whose records are read this round: every one while what the
  // readers sent fits in UNTIL's room; once it does not, only the reader of
  // the file whose turn it is, which the others wait for. While no reader
  // has that file, none is read from, unless it waits for a reader, which
  // only the others' records can free.
  std::optional<std::size_t> readFrom(const WaitFor& until) const;

  // The file whose turn it is can sit in a reader's queue behind later
  // files (a file read once more goes to any reader when none is fresh):
  // while the bound on what waits holds that reader, it never gets to it,
  // and nothing else is read. The reader gives up the files behind the one
  // it is on, and that file goes to another.
  void unblockFront(const WaitFor& until);

  // One poll over every channel, until UNTIL says or a reader's next look
  // is due, and what came of it.
  void pollOnce(const WaitFor& until);

  // Gives every file opened and in turn to the reader the rules choose,
  // starting readers as needed; when none can be started at all, the pool
  // is broken.
  void dispatch();

  // With no more files to come, a reader given nothing more is told so.
  void tellIdleReadersNoMore() {
    readers_.tellNoMore(table_.count(State::kOpened) + table_.count(State::kOpening) > 0);
  }

  // The reader in place I ended or misbehaved, for REASON: the files it was
  // given go to others. The file it was on fails, unless the rules read it
  // once more (a budget overrun, BUDGET, is the file's own).
  void endReader(std::size_t i, std::string reason, bool budget = false);

  // The readers whose end their zygote has said: the file each was on fails
  // for it, or is read once more.
  void settleEnds();

  // Reads what reader I sent and passes on each whole record.
  void readRecords(std::size_t i);

  // The descriptors of files this process holds or is about to: open and
  // waiting for a reader, in a reader's queue, done and waiting to be
  // closed, or on their way from the opener.
  std::size_t heldDescriptors() const {
    return table_.count(State::kOpened) + table_.count(State::kGiven) + closing_.size() +
           table_.count(State::kOpening) - opening_.lostCount();
  }

  // This process ran out of descriptors (its limit lowered since the run
  // began, or set below what its own channels take): it holds no more files
  // at once than the descriptors free now leave room for, one at the least,
  // and closes what waits to be closed.
  void holdFewerFiles();

  // Closes the descriptors of files done with others: files are done in the
  // order their descriptors came, whose numbers then mostly follow each
  // other. As many wait as a packet of the opener's answers holds, or a
  // quarter of the budget when descriptors are few, when they take room
  // from the files to read.
  void closeSoon();

  RunConfig config_;
  schedule::Shape shape_;
  ReaderFleet readers_;
  FileTable table_;
  FileOpening opening_;
  PollSet poll_;
  std::vector<FileDone> finished_;  // done, not yet delivered
  std::vector<FileDone> unopened_;  // what the opener could not open, kept to grow once
  std::vector<UniqueFd> closing_;   // of files done, to be closed together
  bool endOfFiles_ = false;
  bool readersBroken_ = false;  // no reader can be started in any place
};

}  // namespace tagprobe
