// What each process the tool starts holds, as /proc lists it while a reader
// is busy: the opener, the zygotes and the readers keep their channels and
// standard descriptors on /dev/null, and nothing else of the supervisor's or
// of the caller's, so that none of them can reach the report, another
// process's channel or a file the caller left open.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.h"
#include "support/support.h"

namespace {

using testing_support::childrenOf;
using testing_support::copyFixture;
using testing_support::descriptorsOf;
using testing_support::ProcessState;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

using Descriptors = std::map<int, std::string>;

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// What one helper holds: the standard descriptors on /dev/null (standard
// error stays in sanitized builds, for the sanitizers' reports), then from 3
// on channels of the kinds CHANNELS names ("socket:[", "pipe:["), in order,
// then only what ALSO allows. What is wrong with HELD, or "".
std::string wrongWith(const Descriptors& held, const std::vector<std::string>& channels,
                      const std::function<bool(const std::string&)>& also) {
  std::string wrong;
  for (int fd = 0; fd < 3; ++fd) {
#ifdef TAGPROBE_SANITIZED
    if (fd == 2) continue;
#endif
    const auto found = held.find(fd);
    if (found == held.end() || found->second != "/dev/null") {
      wrong += " " + std::to_string(fd) + " is not /dev/null;";
    }
  }
  for (std::size_t k = 0; k < channels.size(); ++k) {
    const int fd = 3 + static_cast<int>(k);
    const auto found = held.find(fd);
    if (found == held.end() || !startsWith(found->second, channels[k])) {
      wrong += " " + std::to_string(fd) + " is not its channel;";
    }
  }
  for (const auto& [fd, target] : held) {
    if (fd >= 3 + static_cast<int>(channels.size()) && !also(target)) {
      wrong += " " + std::to_string(fd) + " -> " + target + ";";
    }
  }
  return wrong;
}

// The tool's helpers and what each holds, at one moment.
struct Helpers {
  Descriptors opener;
  std::vector<Descriptors> zygotes;
  std::vector<Descriptors> readers;

  bool operator==(const Helpers& other) const {
    return opener == other.opener && zygotes == other.zygotes && readers == other.readers;
  }
};

// The helpers of the supervisor SUPERVISOR, each by its role: the opener
// and the zygotes, whose children are the readers. A child on its way to
// become a helper (forked, its program not yet started) has no role yet.
Helpers helpersOf(pid_t supervisor) {
  Helpers seen;
  const std::vector<ProcessState> openers = testing_support::helpersOf(supervisor, "opener");
  if (!openers.empty()) seen.opener = descriptorsOf(openers.front().pid);
  for (const ProcessState& zygote : testing_support::helpersOf(supervisor, "zygote")) {
    seen.zygotes.push_back(descriptorsOf(zygote.pid));
    for (const ProcessState& reader : childrenOf(zygote.pid)) {
      seen.readers.push_back(descriptorsOf(reader.pid));
    }
  }
  return seen;
}

bool holdsFileEndingIn(const Descriptors& held, const std::string& suffix) {
  for (const auto& [fd, target] : held) {
    if (target.size() >= suffix.size() &&
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// The helpers once a reader waits forever in a file (the attack hook's
// futex.attack) and nothing has changed for a tenth of a second, so that no
// descriptor on its way is taken for one kept, into SETTLED; false when that
// moment did not come within ten seconds.
bool settledHelpers(pid_t supervisor, Helpers& settled) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool waitedBefore = false;
  while (std::chrono::steady_clock::now() < giveUp) {
    Helpers now = helpersOf(supervisor);
    bool waiting = false;
    for (const Descriptors& reader : now.readers) {
      waiting = waiting || holdsFileEndingIn(reader, "/futex.attack");
    }
    if (waiting && waitedBefore && settled == now) return true;
    waitedBefore = waiting;
    settled = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(HelperDescriptors, EachHelperHoldsOnlyItsChannelsAndTheFilesItIsHanded) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "the helpers are processes of their own";
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::size_t zygotes;
  } cases[] = {
      {"readers that share the files", {}, 1},
      {"a reader per file", {"--isolation=file", "-j", "2"}, 1},
      {"a reader per file, two zygotes", {"--isolation=file", "-j", "8"}, 2},
  };
  for (const auto& c : cases) {
    TempDir cwd, elsewhere;
    copyFixture("base.mp3", cwd, "a.mp3");
    copyFixture("base.mp3", cwd, "futex.attack");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--no-covers", "a.mp3", "futex.attack"});
    RunOptions options;
    options.environment = testing_support::attackHook();
    // A log the caller left open: no helper may hold it.
    testing_support::writeFile(elsewhere / "log", "");
    options.appendingDescriptors = {{9, elsewhere / "log"}};
    Helpers helpers;
    bool settled = false;
    options.whileRunning = [&](pid_t pid) {
      settled = settledHelpers(pid, helpers);
      ::kill(-pid, SIGKILL);
    };
    const RunResult run = runTool(args, cwd.path(), options);
    ASSERT_TRUE(settled) << c.what << ": no reader was seen in the file";
    EXPECT_EQ(run.signal, SIGKILL) << c.what;
    const auto inputs = [&](const std::string& target) {
      return startsWith(target, cwd.path() + "/");
    };
    const auto pidfds = [](const std::string& target) { return target == "anon_inode:[pidfd]"; };
    EXPECT_EQ(wrongWith(helpers.opener, {"socket:["}, inputs), "") << c.what << ": the opener";
    EXPECT_EQ(helpers.zygotes.size(), c.zygotes) << c.what;
    for (const Descriptors& zygote : helpers.zygotes) {
      EXPECT_EQ(wrongWith(zygote, {"socket:["}, pidfds), "") << c.what << ": a zygote";
    }
    EXPECT_FALSE(helpers.readers.empty()) << c.what;
    for (const Descriptors& reader : helpers.readers) {
      // The channel for records, the one for requests, and the files handed.
      EXPECT_EQ(wrongWith(reader, {"pipe:[", "socket:["}, inputs), "") << c.what << ": a reader";
    }
  }
}

}  // namespace
