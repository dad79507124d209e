// What scripts drive: options, JSON Lines, walks of whole collections, lists
// of paths, where covers go, and progress.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::exists;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;
using Json = nlohmann::json;

// Usage errors end with this line, and standard error is compared whole, so each such row below
// appends it. Status 2 alone does not imply it: a missing list file or covers folder also exits
// with 2, but without the hint.
const char kHint[] = "Try 'tagprobe --help' for more information.\n";

TEST(Options, TheCommandLineIsReadTheGnuWay) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  // The leading dash is the point of this name: it counts as a path only because of what stands
  // before it, another path in one row and "--" in the next.
  copyFixture("base.mp3", cwd, "-b.mp3");
  const struct {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"--x"}, "", std::string("tagprobe: unrecognized option '--x'\n") + kHint, 2},
      {{"-x", "a.mp3"}, "", std::string("tagprobe: invalid option -- 'x'\n") + kHint, 2},
      {{"--covers"},
       "",
       std::string("tagprobe: option '--covers' requires an argument\n") + kHint,
       2},
      {{"--files0-from=list", "a.mp3"},
       "",
       std::string("tagprobe: extra operand 'a.mp3'\n"
                   "file operands cannot be combined with --files0-from\n") +
           kHint,
       2},
      // After the first path nothing is an option; before it, "--" ends them.
      {{"a.mp3", "-b.mp3"},
       banner("a.mp3") + baseMp3Report() + banner("-b.mp3") + baseMp3Report(),
       "",
       0},
      {{"--", "-b.mp3"}, banner("-b.mp3") + baseMp3Report(), "", 0},
      {{"--json", "--", "--json"}, "", "", -1},  // checked below: a file named --json
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    // A negative status marks a row that this loop runs but does not judge. Its output is JSON and
    // has to be parsed, so the same command is run again after the loop and checked there.
    if (c.status < 0) continue;
    EXPECT_EQ(run.out, c.out) << c.args.front();
    EXPECT_EQ(run.err, c.err) << c.args.front();
    EXPECT_EQ(run.status, c.status) << c.args.front();
  }
  // The first "--json" is the option, "--" ends the options, and the second "--json" is a path to
  // a file that does not exist. The failure still yields a JSON object carrying the path.
  const RunResult named = runTool({"--json", "--", "--json"}, cwd.path());
  EXPECT_EQ(Json::parse(named.out)["path"], "--json");
  EXPECT_EQ(named.err, "tagprobe: \"--json\": No such file or directory\n");
}

TEST(Options, HelpAndVersionGoToStandardOutput) {
  for (const char* help : {"-h", "--help"}) {
    // The operand names nothing that was set up, so an empty standard error and status 0 show that
    // help wins before any file is looked at.
    const RunResult run = runTool({help, "ignored.mp3"}, "/");
    // Calling rfind with position 0 can match only at the very start, so this tests a prefix
    // without searching the rest of the output.
    EXPECT_EQ(run.out.rfind("Usage: tagprobe [OPTION]... [FILE]...\n", 0), 0U) << run.out;
    EXPECT_NE(run.out.find("--files0-from=F"), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  const RunResult version = runTool({"--version"}, "/");
  // The version macro is joined to its neighbours as adjacent string literals, so the build must
  // define it with its quotes.
  EXPECT_EQ(version.out.rfind("tagprobe " TAGPROBE_TEST_VERSION "\nTagLib ", 0), 0U) << version.out;
  EXPECT_NE(version.out.find("Landlock"), std::string::npos);
  EXPECT_NE(version.out.find("seccomp"), std::string::npos);
  EXPECT_EQ(version.status, 0);
  RunOptions full;
  // Every write to /dev/full fails with ENOSPC, which shows that output that cannot be delivered
  // becomes a message and status 1, even for plain help.
  full.stdoutPath = "/dev/full";
  const RunResult failed = runTool({"--help"}, "/", full);
  EXPECT_EQ(failed.err, "tagprobe: write error: No space left on device\n");
  EXPECT_EQ(failed.status, 1);
}

// The text report of one file as label => value: what its JSON object must
// agree with.
std::map<std::string, std::string> textFields(const std::string& report) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // The first " - " splits the line, so a value may hold another one. For title    - "A - B" the
    // match is at index 8, the label is "title" once its padding is trimmed, and the value starts
    // at index 11 with its quote.
    const std::size_t dash = line.find(" - ");
    // Banner lines are dropped by their stars, since a path in one could itself contain " - " and
    // pass for a field.
    if (dash == std::string::npos || line.rfind("****", 0) == 0) continue;
    std::string label = line.substr(0, dash);
    // For a label of nothing but spaces the search gives npos, and npos + 1 wraps to 0, so the
    // whole label is erased.
    label.erase(label.find_last_not_of(' ') + 1);
    std::string value = line.substr(dash + 3);
    // The size check keeps a lone quote from being taken for a pair. Unquoted values, such as
    // plain numbers, pass through as they are.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    // A label that occurs twice keeps its last value.
    fields[label] = value;
  }
  return fields;
}

TEST(Json, EachObjectAgreesWithTheTextReportOfTheSameFile) {
  TempDir cwd;
  for (const char* name : {"tagged.m4a", "tagged.mp3", "base.flac", "base.ogg", "base.wav"}) {
    copyFixture(name, cwd, name);
    const RunResult text = runTool({name}, cwd.path());
    const RunResult json = runTool({"--json", name}, cwd.path());
    EXPECT_EQ(json.err, "") << name;
    EXPECT_EQ(json.status, 0) << name;
    ASSERT_EQ(json.out.back(), '\n');
    // The first newline must also be the last character, which proves that there is exactly one
    // line.
    ASSERT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line: " << json.out;
    const Json object = Json::parse(json.out);
    // The map is const and read with at(), so a label missing from the text report throws and
    // fails the test instead of comparing against an empty string.
    const auto fields = textFields(text.out);
    EXPECT_EQ(object["path"], name);
    EXPECT_EQ(object["pathBytes"], nullptr);
    EXPECT_EQ(object["recognised"], true);
    for (const char* key : {"title", "artist", "album", "comment", "genre"}) {
      EXPECT_EQ(object["tag"][key], fields.at(key)) << name << " " << key;
    }
    // dump() writes a number bare but a string with its quotes, and textFields has stripped the
    // quotes from the text. A year sent as the string "0" would dump as "0" with quotes and fail
    // to match 0, so these lines check the type as well as the value.
    EXPECT_EQ(object["tag"]["year"].dump(), fields.at("year")) << name;
    EXPECT_EQ(object["tag"]["track"].dump(), fields.at("track")) << name;
    EXPECT_EQ(object["audio"]["bitrate"].dump(), fields.at("bitrate")) << name;
    EXPECT_EQ(object["audio"]["sampleRate"].dump(), fields.at("sample rate")) << name;
    EXPECT_EQ(object["audio"]["channels"].dump(), fields.at("channels")) << name;
    EXPECT_TRUE(object["audio"]["lengthMs"].is_number());
    EXPECT_TRUE(object["properties"].is_object());
    const bool mp4 = std::string(name) == "tagged.m4a";
    // Both keys must be null for the four other formats and filled for the M4A file.
    EXPECT_EQ(object["mp4"].is_null(), !mp4) << name;
    EXPECT_EQ(object["cover"].is_null(), !mp4) << name;
    if (mp4) {
      for (const char* key : {"grouping", "composer"}) {
        EXPECT_EQ(object["mp4"][key], fields.at(key)) << key;
      }
      EXPECT_EQ(object["mp4"]["disk"].dump(), fields.at("disk"));
      EXPECT_EQ(object["mp4"]["bpm"].dump(), fields.at("bpm"));
      EXPECT_EQ(object["cover"]["file"], "Independent Title_Some Artist_An Album");
      EXPECT_EQ(object["cover"]["bytes"], readFile(fixture("cover.png")).size());
    }
    EXPECT_EQ(object["errors"], Json::array());
  }
}

TEST(Json, FailuresTextAndPathsEveryObjectWithTheSameKeys) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "bad.crash");
  writeFile(cwd / "notes.txt", "not media\n");
  const std::string odd = std::string("caf\xe9 \xff.mp3");  // Latin-1, not UTF-8
  copyFixture("base.mp3", cwd, odd);
  // The quotes and the newline must be escaped in the JSON. A raw newline would split the object
  // over two lines, and the line by line parse below would throw.
  const std::string title = "say \"hi\"\nsecond line";
  testing_support::makeM4a(cwd, "quoted.m4a", [&](TagLib::MP4::Tag& tag) {
    tag.setTitle(testing_support::utf8(title));
  });
  RunOptions options;
  options.environment = testing_support::crashHook();
  const RunResult run = runTool(
      {"--json", "bad.crash", "missing.mp3", "notes.txt", odd, "quoted.m4a"}, cwd.path(), options);
  std::vector<Json> objects;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
  // This has to be an ASSERT, because the checks below index all five objects.
  ASSERT_EQ(objects.size(), 5U) << run.out;
  // The sets are compared for equality, so an extra key fails as surely as a missing one: a key
  // added to the report must be added here too.
  const std::set<std::string> keys = {"path",  "pathBytes",  "recognised", "format",
                                      "tag",   "properties", "mp4",        "cover",
                                      "audio", "errors",     "pictures"};
  for (const Json& object : objects) {
    std::set<std::string> have;
    for (const auto& item : object.items()) have.insert(item.key());
    EXPECT_EQ(have, keys) << object.dump();
  }
  const Json& crash = objects[0];
  EXPECT_EQ(crash["recognised"], false);
  EXPECT_EQ(crash["tag"], nullptr);
  EXPECT_EQ(crash["audio"], nullptr);
  // The crash costs only its own object: the four arguments after it are still reported, in the
  // order given.
  EXPECT_EQ(crash["errors"], Json::array({"the metadata library crashed (Segmentation fault)"}));
  EXPECT_EQ(objects[1]["errors"], Json::array({"No such file or directory"}));
  EXPECT_EQ(objects[2]["errors"], Json::array({"the metadata library cannot read it"}));
  EXPECT_EQ(objects[2]["format"], nullptr);
  // Each of the two bytes that are not valid UTF-8 becomes one U+FFFD, which is EF BF BD in UTF-8,
  // so this form alone cannot lead back to the file.
  EXPECT_EQ(objects[3]["path"], "caf\xef\xbf\xbd \xef\xbf\xbd.mp3");
  // The exact name in base64: its ten bytes make three groups of three and one left over, hence 16
  // characters ending in "==". A path that is valid UTF-8 has null here, as the test above checks.
  EXPECT_EQ(objects[3]["pathBytes"], "Y2Fm6SD/Lm1wMw==");
  EXPECT_EQ(objects[3]["errors"], Json::array());
  EXPECT_EQ(objects[4]["tag"]["title"], title);
  // Standard error says the same, for people.
  EXPECT_EQ(run.err, testing_support::crashed("bad.crash") +
                         "tagprobe: \"missing.mp3\": No such file or directory\n"
                         "tagprobe: \"notes.txt\": the metadata library cannot read it\n");
  EXPECT_EQ(run.status, 1);
}

// A tree with what a collection holds: nested folders, odd-case
// extensions, files that are no media, links.
std::string makeTree(const TempDir& dir) {
  const std::string root = dir / "Music";
  // mkdir makes one level at a time, so parents come first: the empty entry is the root itself,
  // and "/a" precedes "/a/deep".
  for (const char* folder : {"", "/B", "/a", "/a/deep", "/Z"}) {
    EXPECT_EQ(::mkdir((root + folder).c_str(), 0755), 0);
  }
  const std::string mp3 = readFile(fixture("base.mp3"));
  for (const char* file : {"/b.mp3", "/B/x.MP3", "/a/2.flac.mp3", "/a/10.mp3", "/a/deep/z.Mp3",
                           "/Z/last.mp3", "/_.mp3"}) {
    writeFile(root + file, mp3);
  }
  writeFile(root + "/notes.txt", "not media\n");
  writeFile(root + "/a/cover.jpg", "jpeg");
  // A relative target is resolved from the folder holding the link, so this points to Music/a.
  // Following it would report the files there a second time under another path.
  EXPECT_EQ(::symlink("a", (root + "/link-to-a").c_str()), 0);          // not followed
  EXPECT_EQ(::symlink("b.mp3", (root + "/link-to-b.mp3").c_str()), 0);  // a file: reported
  return root;
}

TEST(Walk, DepthFirstInByteOrderMediaFilesOnly) {
  TempDir cwd;
  makeTree(cwd);
  writeFile(cwd / "loose.txt", "named, so reported");
  const RunResult run = runTool({"-r", "Music", "loose.txt"}, cwd.path());
  std::string expected;
  // Names sort by byte value, folders among files: B (0x42), Z (0x5A), _ (0x5F), a (0x61), b.mp3
  // (0x62), then link-to-b.mp3. It is not a numeric order either: 10.mp3 comes before 2.flac.mp3
  // because '1' is less than '2'.
  for (const char* file :
       {"Music/B/x.MP3", "Music/Z/last.mp3", "Music/_.mp3", "Music/a/10.mp3", "Music/a/2.flac.mp3",
        "Music/a/deep/z.Mp3", "Music/b.mp3", "Music/link-to-b.mp3"}) {
    expected += banner(file) + baseMp3Report();
  }
  // A path named on the command line is not filtered by extension as the walk's finds are, so it
  // gets its banner and a diagnostic, while notes.txt inside the tree is passed over in silence.
  expected += banner("loose.txt");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "tagprobe: \"loose.txt\": the metadata library cannot read it\n");
  const RunResult unwalked = runTool({"Music"}, cwd.path());
  EXPECT_EQ(unwalked.out, banner("Music"));
  EXPECT_EQ(unwalked.err, "tagprobe: \"Music\": Is a directory (use -r to walk it)\n");
  EXPECT_EQ(unwalked.status, 1);
}

TEST(AsUser, AFolderThatCannotBeReadIsReportedAndTheWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads anything";
  TempDir cwd;
  const std::string root = makeTree(cwd);
  // Mode 0 denies even the owner both listing and entering the folder. The mode is restored
  // straight after the run, before any expectation is checked.
  ASSERT_EQ(::chmod((root + "/a").c_str(), 0), 0);
  const RunResult run = runTool({"--recursive", "Music"}, cwd.path());
  ::chmod((root + "/a").c_str(), 0755);
  EXPECT_EQ(run.err, "tagprobe: \"Music/a\": Permission denied\n");
  EXPECT_NE(run.out.find(banner("Music/b.mp3")), std::string::npos);
  EXPECT_EQ(run.status, 1);
}

TEST(FilesFrom, NulSeparatedPathsFromAFileOrStandardInput) {
  TempDir cwd;
  // A newline is legal in a file name, so a list split by lines would break this path in two; only
  // NUL can never occur in one.
  const std::string odd = "two\nlines.mp3";
  copyFixture("base.mp3", cwd, odd);
  copyFixture("base.mp3", cwd, "plain.mp3");
  // The last entry needs no NUL after it.
  writeFile(cwd / "list",
            odd + std::string(1, '\0') + "missing.mp3" + std::string(1, '\0') + "plain.mp3");
  // A missing entry gets its banner and no report, and the entries after it are still read.
  const std::string expected =
      banner(odd) + baseMp3Report() + banner("missing.mp3") + banner("plain.mp3") + baseMp3Report();
  const RunResult fromFile = runTool({"--files0-from=list"}, cwd.path());
  EXPECT_EQ(fromFile.out, expected);
  EXPECT_EQ(fromFile.err, "tagprobe: \"missing.mp3\": No such file or directory\n");
  RunOptions fromStdin;
  fromStdin.stdinPath = cwd / "list";
  const RunResult piped = runTool({"--files0-from", "-"}, cwd.path(), fromStdin);
  EXPECT_EQ(piped.out, expected);
  // A list that cannot be opened is different from a missing entry in it: nothing is reported at
  // all, and the status is 2.
  const RunResult missing = runTool({"--files0-from=nolist"}, cwd.path());
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tagprobe: \"nolist\": No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
}

TEST(Covers, IntoAFolderOrNotAtAll) {
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "song.m4a");
  ASSERT_EQ(::mkdir((cwd / "art").c_str(), 0755), 0);
  const std::string name = "Independent Title_Some Artist_An Album";
  const RunResult into = runTool({"--covers=art", "song.m4a"}, cwd.path());
  EXPECT_NE(into.out.find("cover written to \"art/" + name + "\"\n"), std::string::npos);
  EXPECT_EQ(readFile(cwd / ("art/" + name)), readFile(fixture("cover.png")));
  // The folder replaces the working directory as the destination; the cover is not written to
  // both.
  EXPECT_FALSE(exists(cwd / name));
  EXPECT_EQ(into.status, 0);

  const RunResult none = runTool({"--no-covers", "song.m4a"}, cwd.path());
  EXPECT_EQ(none.out.find("cover written to"), std::string::npos);
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.status, 0);
  // The folder is left from the first run. No cover lies beside it, so neither run wrote one into
  // the working directory.
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"art", "song.m4a"}));

  // The folder is checked before any file is reported, hence the empty output, although song.m4a
  // itself is readable.
  const RunResult missing = runTool({"--covers=nowhere", "song.m4a"}, cwd.path());
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tagprobe: \"nowhere\": No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
}

// A walk or a list names its files as it goes: a cover never replaces an
// existing file that such a run might yet report.
TEST(Covers, AWalkNeverReplacesAFileItMightReport) {
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "in").c_str(), 0755), 0);
  testing_support::makeM4a(cwd, "in/song.m4a", [](TagLib::MP4::Tag& tag) {
    // The names are joined with underscores into the cover's file name, here x_y_z.mp3, which
    // looks like a media file.
    testing_support::setNames(tag, "x", "y", "z.mp3");
  });
  writeFile(cwd / "x_y_z.mp3", "an input, perhaps");
  // The file at risk lies outside the walked folder, and the cover is refused all the same. This
  // run must come first, because the next one does replace the file.
  const RunResult walked = runTool({"-r", "in"}, cwd.path());
  EXPECT_EQ(walked.err,
            "tagprobe: cannot write cover \"x_y_z.mp3\": it would replace an input file\n");
  EXPECT_EQ(readFile(cwd / "x_y_z.mp3"), "an input, perhaps");
  EXPECT_EQ(walked.status, 1);
  // With the inputs all named on the command line, x_y_z.mp3 is known not to be one of them, so
  // the cover may take its place.
  const RunResult named = runTool({"in/song.m4a"}, cwd.path());
  EXPECT_EQ(named.err, "");
  EXPECT_NE(readFile(cwd / "x_y_z.mp3"), "an input, perhaps");
}

TEST(Progress, OnATerminalWhenTheReportGoesElsewhereAndGoneAtTheEnd) {
  TempDir cwd;
  for (const char* name : {"a.mp3", "slow.mp3", "c.mp3"}) copyFixture("base.mp3", cwd, name);
  const std::vector<std::string> args = {"a.mp3", "slow.mp3", "c.mp3"};
  RunOptions terminal;
  terminal.stderrToTerminal = true;
  terminal.environment = testing_support::ioFaultHook();
  // The slow read holds this file in progress long enough for the progress line to name it.
  terminal.environment.push_back("TAGPROBE_FAULT_SLOW_READ=slow.mp3");
  const RunResult shown = runTool(args, cwd.path(), terminal);
  EXPECT_NE(shown.err.find("of 3 files, "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("files/s: slow.mp3"), std::string::npos) << shown.err;
  // The four bytes are a carriage return, back to the first column, and the three-byte sequence
  // ESC [ K, which clears from there to the end of the line.
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << "erased at the end";
  EXPECT_EQ(shown.out, banner("a.mp3") + baseMp3Report() + banner("slow.mp3") + baseMp3Report() +
                           banner("c.mp3") + baseMp3Report());
  std::vector<std::string> quiet = args;
  // The option goes to the front because nothing after the first path is read as an option. The
  // slow read stays in force, so the silence comes from the option and not from a run too quick to
  // show progress.
  quiet.insert(quiet.begin(), "--no-progress");
  EXPECT_EQ(runTool(quiet, cwd.path(), terminal).err, "");
}

}  // namespace
