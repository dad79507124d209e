#include "command/run_loop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/refusing_reader.h"
#include "common/clock.h"
#include "common/fd_io.h"
#include "common/file_reader.h"
#include "local/local_reader.h"
#include "report/file_report.h"
#include "supervision/termination.h"
#include "supervision/worker_pool.h"
#include "wire/worker_record.h"

namespace tagprobe {

namespace {

// How long report bytes may collect before a wait, off a terminal.
constexpr Nanoseconds kFlushDelay = std::chrono::milliseconds(1);

// The files are counted for the progress display a slice at a time between
// waits, and a wait is this short while they are.
constexpr Nanoseconds kCountingSlice = std::chrono::milliseconds(1);
constexpr Nanoseconds kCountingWait = std::chrono::milliseconds(5);

// The report of the file at the front while it is carried out: its steps,
// the next to take, and what the steps so far gave.
struct Report {
  std::vector<ReportStep> steps;
  std::size_t next = 0;
  std::vector<std::string> errors;
  std::optional<std::string> coverFile;
  std::vector<std::optional<std::string>> pictureFiles;
  std::vector<std::string> warnings;
  // With --failed: the report's bytes held, while they are.
  bool holding = false;
  std::string held;
  std::size_t failuresBefore = 0;  // the run's failures when the file began
  std::string firstFailure;        // why it failed first, for the summary
};

class RunLoop {
 public:
  RunLoop(PathSource& source, const RunConfig& config, RunOutput& output,
          std::unique_ptr<FileReader> reader)
      : source_(source),
        config_(config),
        output_(output),
        settings_(reportSettings(config)),
        reader_(std::move(reader)) {
    // Room for a whole window's records at once, taken up front: grown by
    // doubling, it would be copied into fresh memory each time, and every
    // page first written costs. What is not filled is never touched.
    news_.done.reserve(reader_->capacity().window);
    // A cover's line is out before its file is made, so that a run stopped
    // then has said where it was going; a cover there already, byte for
    // byte, makes no file and holds no line back.
    output_.covers.beforeWriting = [this] { flushNow(); };
    output_.pictures.beforeWriting = [this] { flushNow(); };
  }
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop() {
    output_.covers.beforeWriting = nullptr;
    output_.pictures.beforeWriting = nullptr;
  }

  void run() {
    if (const std::string header = headerText(settings_); !header.empty()) emit(header);
    while (output_.out) {
      if (const int sig = pendingTermination()) endRun(sig);
      // What is done goes out first, so that the files it held the places
      // of are taken and handed over before the wait.
      reportReady();
      take();
      give();
      reportReady();
      askForListings();
      if (pending_.empty() && sourceEnded_) break;
      if (sourceEnded_ && !endOfFiles_ && waiting_ == 0) {
        endOfFiles_ = true;
        reader_->endOfFiles();
      }
      WaitFor until;
      until.by = flushOrDefer();
      // While the files are counted, a wait is short: the count goes on
      // after it.
      if (countAhead()) until.by = std::min(until.by, monotonicNow() + kCountingWait);
      until.list = listWaits_ ? source_.listFd() : -1;
      // What readers send ahead of the file whose turn it is is bounded in
      // bytes: past the bound only that file is taken.
      if (!pending_.empty()) until.front = frontFile_;
      until.roomForRecords =
          waitingBytes_ < config_.maxWaitingBytes ? config_.maxWaitingBytes - waitingBytes_ : 0;
      // Kept from round to round, so that it grows once, not every round.
      news_.clear();
      reader_->wait(until, news_);
      listWaits_ = false;
      for (ListingPiece& piece : news_.listed) {
        if (source_.owns(piece.key)) {
          listingWaits_ = false;
          source_.listed(std::move(piece));
        } else if (output_.counter && output_.counter->owns(piece.key)) {
          output_.counter->listed(std::move(piece));
        }
      }
      for (FileDone& file : news_.done) {
        Pending& pending = at(file.file);
        pending.done = true;
        pending.read = std::make_unique<FileRead>(std::move(file.read));
        pending.bytes = heldBytes(*pending.read);
        waitingBytes_ += pending.bytes;
      }
      if (news_.lookedUp && output_.covers.inputs) {
        output_.covers.inputs->lookedUp(std::move(news_.lookedUp->ids), news_.lookedUp->unknown);
        lookingUp_ = false;
      }
      if (news_.cannotGoOn) refuseTheRest(*news_.cannotGoOn);
    }
    output_.out.flush();
    reader_->finish(0);
    if (const int sig = pendingTermination()) endRun(sig);
  }

 private:
  struct Pending {
    PathSource::Entry entry;
    FileId file;         // its place in the run
    bool given = false;  // handed to the reader
    bool done = false;   // READ holds what it gave
    // Made once the file is done: a whole window of files is taken ahead,
    // and each place would otherwise hold an empty record, pages of them.
    std::unique_ptr<FileRead> read;
    std::size_t bytes = 0;  // what READ holds, about
  };

  Pending& at(FileId file) {
    return pending_[static_cast<std::size_t>(file.value - frontFile_.value)];
  }

  // Takes entries from the source while the reader has room for them, a
  // batch at a time once it is busy: each hand-over wakes the processes
  // that open and read them. Half the window: a lone reader still has as
  // many files queued as a batch while the next is opened.
  void take() {
    const FileReader::Capacity capacity = reader_->capacity();
    const std::size_t window = capacity.window;
    const std::size_t batch = std::clamp<std::size_t>(window / 2, 1, 16);
    if (pending_.size() + batch > window && waiting_ == 0 && !pending_.empty()) return;
    // Taking entries gives the reader nothing: its room stays as it is.
    const std::size_t room = capacity.room;
    while (!sourceEnded_ && !listWaits_ && !listingWaits_ && waiting_ < room &&
           pending_.size() < window) {
      Pending pending;
      switch (source_.next(pending.entry)) {
        case PathSource::Next::kEnd:
          sourceEnded_ = true;
          break;
        case PathSource::Next::kWait:
          listWaits_ = true;
          break;
        case PathSource::Next::kWaitListing:
          listingWaits_ = true;
          break;
        case PathSource::Next::kEntry:
          pending.file = nextFile_;
          nextFile_ = nextFile_.next();
          // An entry that is no file (a folder that could not be walked) is
          // reported when its turn comes, in order with the files.
          if (!pending.entry.error.empty() || pending.entry.leftOut) {
            pending.done = true;
            pending.read = std::make_unique<FileRead>();
            pending.read->error = pending.entry.error;
          } else if (pending.entry.standardInput && output_.standardInput < 0) {
            // A file whose reading failed before the run: its banner and why.
            pending.done = true;
            pending.read = std::make_unique<FileRead>();
            pending.read->error = output_.standardInputError;
          } else {
            ++waiting_;
          }
          pending_.push_back(std::move(pending));
          break;
      }
    }
  }

  // Hands every file taken and not yet given to the reader, in order.
  void give() {
    // Each file given takes one place until it is done.
    std::size_t room = reader_->capacity().room;
    for (Pending& pending : pending_) {
      if (waiting_ == 0 || room == 0) break;
      if (pending.done || pending.given) continue;
      pending.given = true;
      --waiting_;
      --room;
      FileToRead file;
      file.file = pending.file;
      file.path = pending.entry.path;
      file.beneath = pending.entry.beneath;
      if (pending.entry.standardInput) file.handed = output_.standardInput;
      reader_->give(std::move(file));
    }
  }

  // Hands the reader the folders the walks want listed: the run's, and the
  // count's.
  void askForListings() {
    list(source_.takeRequests());
    if (output_.counter) list(output_.counter->takeRequests());
  }

  void list(std::vector<ListRequest> requests) {
    for (ListRequest& request : requests) reader_->list(std::move(request));
  }

  // No sandboxed reader can be started, for WHY: the files are not read,
  // each says so, and the option that reads them here is named once. A
  // look-up under way goes with them.
  void refuseTheRest(const std::string& why) {
    const std::string hint = "--isolation=none reads the files in this process instead";
    output_.diagnostics.warn("no sandboxed reader could start",
                             why.empty() ? hint : why + "; " + hint);
    std::vector<FileToRead> held = reader_->takeBack();
    reader_ = refusingReader(why);
    for (FileToRead& file : held) reader_->give(std::move(file));
    if (lookingUp_) lookUpInputs();
    // The listings under way go on with it, from where they were.
    list(source_.outstanding());
    if (output_.counter) list(output_.counter->outstanding());
    give();
  }

  // Has the run's arguments looked up, as a cover or a picture would replace
  // a file: the file waits for the answer, which comes in a wait.
  void lookUpInputs() {
    lookingUp_ = true;
    reader_->lookUp(output_.covers.inputs->paths(), monotonicNow() + config_.budgets.wall);
  }

  // Reports, in order, every entry at the front whose outcome is known; the
  // banner of the one in progress goes out as soon as it is.
  void reportReady() {
    while (!pending_.empty() && output_.out) {
      Pending& front = pending_.front();
      if (!front.done) {
        if (!frontStarted_ && front.given && reader_->inProgress(front.file)) startFile(front);
        return;
      }
      const bool isFile = front.entry.error.empty();
      if (front.entry.leftOut) {
        // An argument the filters leave out: no report, and a word why.
        output_.diagnostics.warn(output_.diagnostics.name(front.entry.path),
                                 "left out by --exclude or --include");
      } else {
        if (isFile && !frontStarted_) startFile(front);
        if (!finishFile(front, isFile)) return;
      }
      waitingBytes_ -= front.bytes;
      pending_.pop_front();
      frontFile_ = frontFile_.next();
      frontStarted_ = false;
    }
  }

  void startFile(const Pending& file) {
    // With --failed the banner waits with the rest, until the file is done.
    if (!config_.failedOnly) emit(bannerText(file.entry.path, settings_));
    if (output_.progress) drawProgress(output_.progress->started(file.entry.path));
    frontStarted_ = true;
  }

  // Carries out the steps of FILE's report, from where an earlier call
  // stopped; false when it stops again, at a cover or a picture that would
  // replace a file while the arguments are still to be looked up: it goes on
  // once the answer is in, and the look-up is asked for now.
  bool finishFile(const Pending& file, bool isFile) {
    const std::string& path = file.entry.path;
    if (!report_) {
      report_.emplace();
      report_->steps = reportSteps(path, *file.read, settings_);
      // With --failed, the report is held until it is known whether the
      // file failed: it goes out then, before the failure is told, as it
      // would without the option.
      report_->failuresBefore = output_.diagnostics.failures();
      report_->holding = config_.failedOnly;
      if (report_->holding && isFile) report_->held = bannerText(path, settings_);
    }
    Report& report = *report_;
    const auto out = [&](const std::string& text) {
      if (report.holding) {
        report.held += text;
      } else {
        emit(text);
      }
    };
    const auto release = [&] {
      if (report.holding) emit(report.held);
      report.holding = false;
    };
    if (settings_.json) output_.diagnostics.captureInto(&report.errors);
    for (; report.next < report.steps.size(); ++report.next) {
      const ReportStep& step = report.steps[report.next];
      switch (step.kind) {
        case ReportStep::Kind::kOutput:
          out(step.text);
          break;
        case ReportStep::Kind::kCover:
        case ReportStep::Kind::kPicture: {
          const bool cover = step.kind == ReportStep::Kind::kCover;
          const Saved saved = cover ? exportCover(step.text, step.shown, step.cover, output_.covers,
                                                  output_.diagnostics)
                                    : exportPicture(step.text, step.shown, step.cover,
                                                    output_.pictures, output_.diagnostics);
          if (saved == Saved::kNeedsInputs) {
            if (!lookingUp_) lookUpInputs();
            output_.diagnostics.captureInto(nullptr);
            return false;
          }
          if (saved != Saved::kWritten) break;
          if (cover) {
            report.coverFile = step.shown;
          } else {
            if (report.pictureFiles.size() <= step.place)
              report.pictureFiles.resize(step.place + 1);
            report.pictureFiles[step.place] = step.shown;
          }
          break;
        }
        case ReportStep::Kind::kFailure:
          if (report.firstFailure.empty()) report.firstFailure = step.text;
          release();
          output_.diagnostics.fileFailed(path, step.text);
          break;
        case ReportStep::Kind::kWarning:
          output_.diagnostics.warn(output_.diagnostics.name(path), step.text);
          if (settings_.json) report.warnings.push_back(step.text);
          break;
      }
    }
    const bool failed = output_.diagnostics.failures() != report.failuresBefore;
    if (failed) release();
    if (settings_.json) {
      output_.diagnostics.captureInto(nullptr);
      // Out in pieces as it is made, never whole: a record's values may be
      // large, and their JSON several times larger. With --failed, the
      // record of a file that did not fail is never made.
      if (!report.holding) {
        printRecord(path, isFile ? file.read.get() : nullptr, report.coverFile,
                    std::move(report.errors), std::move(report.pictureFiles),
                    std::move(report.warnings), settings_,
                    [this](std::string_view piece) { emit(piece); });
      }
    }
    if (output_.summary) {
      // Its other failures are its cover's and its pictures'.
      if (failed && report.firstFailure.empty()) {
        report.firstFailure = "a cover or picture could not be written";
      }
      output_.summary->addFile(file.read.get(), report.firstFailure);
    }
    report_.reset();
    if (output_.progress) drawProgress(output_.progress->finished());
    return true;
  }

  // Counts the files ahead for a slice of time; whether there are more to
  // count. Entries the filters leave out get no report, and no count.
  bool countAhead() {
    if (!output_.counter || !output_.progress) return false;
    const Nanoseconds until = monotonicNow() + kCountingSlice;
    PathSource::Entry entry;
    for (unsigned int i = 1;; ++i) {
      const PathSource::Next got = output_.counter->next(entry);
      if (got == PathSource::Next::kEntry) {
        if (!entry.leftOut) ++counted_;
        if (i % 32 != 0 || monotonicNow() < until) continue;
        output_.progress->counted(counted_, false);
        return true;
      }
      // Its folders are listed as the run's are: the count goes on as their
      // pieces come.
      if (got == PathSource::Next::kWaitListing) {
        output_.progress->counted(counted_, false);
        return false;
      }
      // A list that waits is not counted ahead: it is read as it comes.
      output_.progress->counted(got == PathSource::Next::kEnd ? counted_ : -1, true);
      output_.counter = nullptr;
      return false;
    }
  }

  // Writes out the report's bytes now: what comes next collects anew.
  void flushNow() {
    output_.out.flush();
    unflushed_ = false;
  }

  // Before a wait: writes what has collected, or, when it came in moments
  // ago, leaves it to collect a little longer and returns when it is due
  // (else Nanoseconds::max()). A run over many small files thus writes once
  // for many of them, not once for each. On a terminal each line is out
  // already; a reader that reads in its wait could hold it for as long as a
  // file takes.
  Nanoseconds flushOrDefer() {
    if (!unflushed_) return Nanoseconds::max();
    const Nanoseconds now = monotonicNow();
    if (now - unflushedSince_ < kFlushDelay && !reader_->capacity().readsInWait) {
      return unflushedSince_ + kFlushDelay;
    }
    output_.out.flush();
    unflushed_ = false;
    return Nanoseconds::max();
  }

  // The report's bytes; on a terminal a line at a time, so that a person sees
  // each line at once.
  void emit(std::string_view text) {
    if (!unflushed_) {
      unflushed_ = true;
      unflushedSince_ = monotonicNow();
    }
    if (!settings_.terminal) {
      output_.out.write(text.data(), static_cast<std::streamsize>(text.size()));
      return;
    }
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      end = end == std::string_view::npos ? text.size() : end + 1;
      output_.out.write(text.data() + at, static_cast<std::streamsize>(end - at));
      output_.out.flush();
      at = end;
    }
  }

  void drawProgress(const std::string& text) {
    if (!text.empty()) writeAll(output_.progressFd, text.data(), text.size());
  }

  [[noreturn]] void endRun(int sig) {
    reader_->finish(sig);
    output_.out.flush();
    endBySignal(sig);
  }

  PathSource& source_;
  const RunConfig& config_;
  RunOutput& output_;
  ReportSettings settings_;
  std::unique_ptr<FileReader> reader_;
  std::deque<Pending> pending_;
  ReaderNews news_;   // what the reader brought this round
  FileId frontFile_;  // the place of pending_.front()
  FileId nextFile_;
  bool lookingUp_ = false;        // the arguments are being looked up
  std::size_t waiting_ = 0;       // files taken and not yet given
  long counted_ = 0;              // the files counted ahead, for the progress display
  std::size_t waitingBytes_ = 0;  // what the records done and not yet reported hold
  bool unflushed_ = false;        // report bytes emitted since the last flush here
  Nanoseconds unflushedSince_{0};
  bool sourceEnded_ = false;
  bool listWaits_ = false;
  bool listingWaits_ = false;  // the walk waits for a folder's pieces
  bool endOfFiles_ = false;
  bool frontStarted_ = false;
  std::optional<Report> report_;  // of the front, once begun
};

}  // namespace

void runLoop(PathSource& source, const RunConfig& config, RunOutput& output) {
  // Asked to read here, this process confines itself first, to write
  // nothing but its report.
  runLoop(source, config, output,
          config.isolation == RunConfig::Isolation::kNone ? localReader(config)
                                                          : workerReaders(config));
}

void runLoop(PathSource& source, const RunConfig& config, RunOutput& output,
             std::unique_ptr<FileReader> reader) {
  RunLoop(source, config, output, std::move(reader)).run();
}

}  // namespace tagprobe
