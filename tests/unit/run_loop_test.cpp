/*
 * Runs the whole loop in this process and checks what it prints, what it says of failures and how
 * it asks its reader for files. runHere drives it with a LocalReader and collects both streams and
 * the exit status. The last test swaps in a scripted reader that holds back the first file, to see
 * what the loop asks for once the records waiting behind it pass maxWaitingBytes.
 */
#include "command/run_loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "local/local_reader.h"
#include "support/expected_reports.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::banner;
using testing_support::TempDir;

// A run over PATHS read in this process: what it printed, and its exit status.
struct HereRun {
  std::string out, err;
  int status = 0;
};

HereRun runHere(const std::vector<std::string>& paths, const RunConfig& config = {},
                std::ios::iostate outState = std::ios::goodbit) {
  std::ostringstream out, err;
  // The default goodbit adds nothing; badbit makes each later write to out fail, as on a report
  // that cannot be written.
  out.setstate(outState);
  Diagnostics diagnostics(err);
  TempDir covers;
  const UniqueFd dir(::open(covers.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  PathSource source(paths, false, UniqueFd(), {});
  RunOutput output{out, diagnostics, {}, nullptr, -1, {}, {}, {}, -1, {}};
  // The output borrows the descriptor; dir still owns it and has to outlive the call to runLoop.
  output.covers.dir = dir.get();
  runLoop(source, config, output, std::make_unique<LocalReader>(config));
  return {out.str(), err.str(), diagnostics.exitStatus()};
}

TEST(RunLoop, ReportsEveryFileInOrderWithItsFailuresBetween) {
  const std::string good = testing_support::fixture("base.mp3");
  const HereRun run = runHere({good, "missing.mp3", good});
  const std::string report = testing_support::baseMp3Report();
  EXPECT_EQ(run.out, banner(good) + report + banner("missing.mp3") + banner(good) + report);
  EXPECT_EQ(run.err, "tagprobe: \"missing.mp3\": No such file or directory\n");
  EXPECT_EQ(run.status, 1);
}

TEST(RunLoop, StopsOnceTheReportCannotBeWritten) {
  // Neither path is created here. Had the loop gone on to report them, each would have left a "No
  // such file or directory" line in err, as missing.mp3 does in the test above, so an empty err
  // shows that it stopped.
  const HereRun run = runHere({"a.mp3", "b.mp3"}, {}, std::ios::badbit);
  EXPECT_EQ(run.err, "");
}

TEST(RunLoop, JsonHasOneObjectPerFileAndTheFailuresInIt) {
  RunConfig config;
  config.output = RunConfig::Output::kJson;
  // The failure goes to both places: into the object's errors and, just as with text output, to
  // err.
  const HereRun run = runHere({"missing.mp3"}, config);
  EXPECT_EQ(run.out,
            "{\"path\":\"missing.mp3\",\"pathBytes\":null,\"recognised\":false,\"format\":null,"
            "\"tag\":null,\"properties\":null,\"mp4\":null,\"cover\":null,\"audio\":null,"
            "\"chapters\":null,\"pictures\":null,\"check\":null,"
            "\"errors\":[\"No such file or directory\"],\"warnings\":[]}\n");
  EXPECT_EQ(run.err, "tagprobe: \"missing.mp3\": No such file or directory\n");
}

// A reader that has every file it is given done at once but the first, which
// it finishes only when asked for it alone; it notes how it was asked.
class FirstIsSlow final : public FileReader {
 public:
  explicit FirstIsSlow(std::vector<std::optional<FileId>>& asked) : asked_(asked) {}
  // The subtraction is unsigned, so given_ must not outgrow eight; the test below has five paths.
  Capacity capacity() const override { return {8 - given_.size(), 8, false}; }
  void give(FileToRead file) override { given_.push_back(std::move(file)); }
  void endOfFiles() override {}
  bool inProgress(FileId file) const override { return file == FileId{0}; }
  void lookUp(std::vector<std::string> /*paths*/, Nanoseconds /*by*/) override {}
  void list(ListRequest /*request*/) override {}
  void wait(const WaitFor& until, ReaderNews& news) override {
    // No room for records means the loop can take nothing but the file whose turn it is. That
    // file's id is noted then, and nullopt for a wait that accepts anything.
    const bool onlyTheFront = until.roomForRecords == 0;
    asked_.push_back(onlyTheFront ? until.front : std::nullopt);
    for (FileToRead& file : given_) {
      if (file.file == FileId{0} && !onlyTheFront) continue;
      FileDone one;
      one.file = file.file;
      one.read.error = std::string(1000, 'e');  // a thousand bytes of record
      news.done.push_back(std::move(one));
    }
    // Drops exactly the files whose records were just handed over, so the condition has to stay
    // the opposite of the skip in the loop above. A file left in by mistake would be reported
    // again at the next wait.
    given_.erase(std::remove_if(given_.begin(), given_.end(),
                                [&](const FileToRead& file) {
                                  return file.file != FileId{0} || onlyTheFront;
                                }),
                 given_.end());
  }
  std::vector<FileToRead> takeBack() override { return {}; }
  void finish(int /*signal*/) override {}

 private:
  // Kept by the test and only referred to here, since the reader itself is given away to runLoop
  // and the notes are read after it returns.
  std::vector<std::optional<FileId>>& asked_;
  std::vector<FileToRead> given_;
};

TEST(RunLoop, RecordsWaitingForTheirTurnPastTheBoundLeaveOnlyTheFileInProgressToBeTaken) {
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  PathSource source({"a", "b", "c", "d", "e"}, false, UniqueFd(), {});
  RunOutput output{out, diagnostics, {}, nullptr, -1, {}, {}, {}, -1, {}};
  RunConfig config;
  config.maxWaitingBytes = 2000;  // two records' worth
  std::vector<std::optional<FileId>> asked;
  runLoop(source, config, output, std::make_unique<FirstIsSlow>(asked));
  // Asked for anything first; then, with four records of a thousand bytes
  // waiting for the first file, for the first file alone.
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0], std::nullopt);
  EXPECT_EQ(asked[1], std::optional<FileId>(FileId{0}));
  EXPECT_EQ(diagnostics.exitStatus(), 1);
  const std::string said = err.str();
  // One line per file: the four records held back came out too, once the first file was done.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 5);
}

}  // namespace
}  // namespace tagprobe
