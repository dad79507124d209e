// Several readers at once (-j) print, write and exit exactly as one does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/hostile.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

// A corpus with all that can go differently when files are read at once:
// every fixture, files that crash the library or cannot be read, and covers
// of the same name from different files, of which the later must win.
std::vector<std::string> makeCorpus(const TempDir& dir) {
  std::vector<std::string> names;
  for (int round = 0; round < 3; ++round) {
    for (const char* fixture : {"base.mp3", "tagged.m4a", "base.flac", "tagged.mp3", "base.ogg",
                                "base.opus", "base.wav", "base.m4a"}) {
      names.push_back(std::to_string(round) + "-" + fixture);
      copyFixture(fixture, dir, names.back());
    }
    // One name for many covers, each of other bytes.
    for (int i = 0; i < 4; ++i) {
      names.push_back("same-" + std::to_string(round) + std::to_string(i) + ".m4a");
      testing_support::makeM4a(dir, names.back(), [&](TagLib::MP4::Tag& tag) {
        testing_support::setNames(tag, "Same", "Name", "Here");
        testing_support::setCover(tag, "cover " + std::to_string(round) + std::to_string(i));
      });
    }
    names.push_back("crash-" + std::to_string(round) + ".crash");
    copyFixture("base.mp3", dir, names.back());
    names.push_back("missing-" + std::to_string(round) + ".mp3");
    names.push_back("notes-" + std::to_string(round) + ".txt");
    writeFile(dir / names.back(), "not media");
  }
  names.push_back("deep.m4a");
  writeFile(dir / "deep.m4a", testing_support::nestedMoovAtoms(200000));
  return names;
}

struct Outcome {
  RunResult run;
  std::vector<std::pair<std::string, std::string>> covers;  // name, bytes
};

Outcome runIn(const TempDir& corpus, const std::vector<std::string>& args) {
  TempDir cwd;
  std::vector<std::string> paths;
  for (const std::string& arg : args) paths.push_back(arg[0] == '-' ? arg : corpus / arg);
  RunOptions options;
  options.environment = testing_support::crashHook();
  options.stderrToStdout = true;
  options.timeoutSeconds = 60;
  Outcome outcome{runTool(paths, cwd.path(), options), {}};
  for (const std::string& name : cwd.list()) {
    outcome.covers.emplace_back(name, readFile(cwd / name));
  }
  return outcome;
}

TEST(ParallelReaders, EveryByteIsTheSameWhateverTheNumberOfReaders) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP()
        << "several readers are several workers, and a crash costs one file only in a worker";
  TempDir corpus;
  const std::vector<std::string> names = makeCorpus(corpus);
  // A reader per file at 8 jobs: readers from more than one zygote.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--json", "--covers"},
        std::vector<std::string>{"--isolation=file"}}) {
    std::vector<std::string> one = mode, eight = mode, every = mode;
    one.push_back("-j1");
    eight.push_back("--jobs=8");
    for (const std::string& name : names) {
      one.push_back(name);
      eight.push_back(name);
      every.push_back(name);
    }
    const Outcome sequential = runIn(corpus, one);
    const Outcome parallel = runIn(corpus, eight);
    // The default, a reader per CPU, is the same again.
    const Outcome byDefault = runIn(corpus, every);
    EXPECT_EQ(byDefault.run.out, sequential.run.out);
    EXPECT_EQ(byDefault.run.status, sequential.run.status);
    EXPECT_EQ(byDefault.covers, sequential.covers);
    EXPECT_FALSE(parallel.run.timedOut);
    EXPECT_EQ(parallel.run.out, sequential.run.out) << "stdout and stderr, line for line";
    EXPECT_EQ(parallel.run.status, sequential.run.status)
        << "signals " << parallel.run.signal << " " << sequential.run.signal;
    EXPECT_EQ(parallel.run.status, 1);
    EXPECT_EQ(parallel.covers, sequential.covers);
    // The later file's cover is the one left.
    for (const auto& [name, bytes] : parallel.covers) {
      if (name == "Same_Name_Here") {
        EXPECT_EQ(bytes, "cover 23");
      }
    }
    EXPECT_NE(sequential.run.out.find(testing_support::crashed(corpus / "crash-1.crash")),
              std::string::npos);
  }
}

}  // namespace
