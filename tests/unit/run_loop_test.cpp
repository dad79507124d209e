#include "command/run_loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "isolation/local_reader.h"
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
  out.setstate(outState);
  Diagnostics diagnostics(err);
  TempDir covers;
  const UniqueFd dir(::open(covers.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  PathSource source(paths, false, UniqueFd(), {});
  RunOutput output{out, diagnostics, {}, nullptr, -1, {}, {}};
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
  const HereRun run = runHere({"a.mp3", "b.mp3"}, {}, std::ios::badbit);
  EXPECT_EQ(run.err, "");
}

TEST(RunLoop, JsonHasOneObjectPerFileAndTheFailuresInIt) {
  RunConfig config;
  config.output = RunConfig::Output::kJson;
  const HereRun run = runHere({"missing.mp3"}, config);
  EXPECT_EQ(run.out,
            "{\"path\":\"missing.mp3\",\"pathBytes\":null,\"recognised\":false,\"format\":null,"
            "\"tag\":null,\"properties\":null,\"mp4\":null,\"cover\":null,\"audio\":null,"
            "\"chapters\":null,\"pictures\":null,\"errors\":[\"No such file or directory\"]}\n");
  EXPECT_EQ(run.err, "tagprobe: \"missing.mp3\": No such file or directory\n");
}

}  // namespace
}  // namespace tagprobe
