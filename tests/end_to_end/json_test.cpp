// JSON Lines (--json): one object a file, agreeing with the text report, with
// the same keys whatever went wrong.
#include <gtest/gtest.h>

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

using testing_support::copyFixture;
using testing_support::crashed;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;
using Json = nlohmann::json;

// The text report of one file as label => value: what its JSON object must
// agree with.
std::map<std::string, std::string> textFields(const std::string& report) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first " - ", so a value may itself hold " - " and stays whole. Banner
    // lines start with "****" and are skipped first, since a file name in one could hold the same
    // separator.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.rfind("****", 0) == 0) continue;
    std::string label = line.substr(0, dash);
    // Labels may be padded with spaces before the dash. For an all-blank label the search gives
    // npos, and adding 1 wraps to 0, so the label becomes empty.
    label.erase(label.find_last_not_of(' ') + 1);
    std::string value = line.substr(dash + 3);
    // The size check keeps a lone quote from being cut. Numbers carry no quotes and pass
    // unchanged, which lets them be compared with the JSON dump of a number.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    // A label met twice keeps its last value.
    fields[label] = value;
  }
  return fields;
}

TEST(Json, EachObjectAgreesWithTheTextReportOfTheSameFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  for (const char* name : {"tagged.m4a", "tagged.mp3", "base.flac", "base.ogg", "base.wav"}) {
    copyFixture(name, cwd, name);
    const RunResult text = runTool({name}, cwd.path());
    const RunResult json = runTool({"--json", "--covers", name}, cwd.path());
    EXPECT_EQ(json.err, "") << name;
    EXPECT_EQ(json.status, 0) << name;
    ASSERT_EQ(json.out.back(), '\n');
    // The first newline must also be the last character, which rules out a second line before the
    // output is parsed as a single object.
    ASSERT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line: " << json.out;
    const Json object = Json::parse(json.out);
    const auto fields = textFields(text.out);
    EXPECT_EQ(object["path"], name);
    EXPECT_EQ(object["pathBytes"], nullptr);
    EXPECT_EQ(object["recognised"], true);
    for (const char* key : {"title", "artist", "album", "comment", "genre"}) {
      // A label missing from the text report makes at() throw, so the test fails instead of
      // comparing with an empty string.
      EXPECT_EQ(object["tag"][key], fields.at(key)) << name << " " << key;
    }
    // dump() pins the type as well as the value: the number 2020 dumps as 2020, but a string would
    // dump with its quotes and not match the text.
    EXPECT_EQ(object["tag"]["year"].dump(), fields.at("year")) << name;
    EXPECT_EQ(object["tag"]["track"].dump(), fields.at("track")) << name;
    EXPECT_EQ(object["audio"]["bitrate"].dump(), fields.at("bitrate")) << name;
    EXPECT_EQ(object["audio"]["sampleRate"].dump(), fields.at("sample rate")) << name;
    EXPECT_EQ(object["audio"]["channels"].dump(), fields.at("channels")) << name;
    EXPECT_TRUE(object["audio"]["lengthMs"].is_number());
    EXPECT_TRUE(object["properties"].is_object());
    const bool mp4 = std::string(name) == "tagged.m4a";
    // Both keys are there for every format. Only the m4a fills them; the other four files must
    // give null.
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
    // An empty array, not null: the two compare unequal in this library.
    EXPECT_EQ(object["errors"], Json::array());
  }
}

TEST(Json, FailuresTextAndPathsEveryObjectWithTheSameKeys) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a crash costs only its own file only in a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "bad.crash");
  writeFile(cwd / "notes.txt", "not media\n");
  // The space and the dot end the two hex escapes, as neither is a hex digit.
  const std::string odd = std::string("caf\xe9 \xff.mp3");  // Latin-1, not UTF-8
  copyFixture("base.mp3", cwd, odd);
  // A raw newline in the output would cut this object in two and break the parsing by lines below,
  // so the title must come out escaped.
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
  // Fatal, because the checks below index objects 0 to 4, in the order of the arguments.
  ASSERT_EQ(objects.size(), 5U) << run.out;
  const std::set<std::string> keys = {
      "path",  "pathBytes", "recognised", "format",   "tag",   "properties", "mp4",
      "cover", "audio",     "chapters",   "pictures", "check", "errors",     "warnings"};
  for (const Json& object : objects) {
    std::set<std::string> have;
    for (const auto& item : object.items()) have.insert(item.key());
    // Comparing whole sets catches an extra key as well as a missing one.
    EXPECT_EQ(have, keys) << object.dump();
  }
  const Json& crash = objects[0];
  EXPECT_EQ(crash["recognised"], false);
  EXPECT_EQ(crash["tag"], nullptr);
  EXPECT_EQ(crash["audio"], nullptr);
  EXPECT_EQ(crash["errors"], Json::array({"the metadata library crashed (Segmentation fault)"}));
  EXPECT_EQ(objects[1]["errors"], Json::array({"No such file or directory"}));
  EXPECT_EQ(objects[2]["errors"], Json::array({"the metadata library cannot read it"}));
  EXPECT_EQ(objects[2]["format"], nullptr);
  // Each byte that is not UTF-8 becomes U+FFFD, the three bytes ef bf bd, so this path alone can't
  // name the file.
  EXPECT_EQ(objects[3]["path"], "caf\xef\xbf\xbd \xef\xbf\xbd.mp3");
  // The exact name in base64: the ten bytes 63 61 66, e9 20 ff, 2e 6d 70 and 33 give Y2Fm, 6SD/,
  // Lm1w and Mw==.
  EXPECT_EQ(objects[3]["pathBytes"], "Y2Fm6SD/Lm1wMw==");
  EXPECT_EQ(objects[3]["errors"], Json::array());
  EXPECT_EQ(objects[4]["tag"]["title"], title);
  // Standard error says the same, for people.
  EXPECT_EQ(run.err, testing_support::crashed("bad.crash") +
                         "tagprobe: \"missing.mp3\": No such file or directory\n"
                         "tagprobe: \"notes.txt\": the metadata library cannot read it\n");
  // Three of the five files failed, and that sets the status though the other two were read.
  EXPECT_EQ(run.status, 1);
}

}  // namespace
