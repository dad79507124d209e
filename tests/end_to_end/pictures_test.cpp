// --pictures=DIR: every embedded picture of every file, once, under a name
// that follows the file's path, byte for byte; and the JSON list of them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::addApeCover;
using testing_support::addFlacTagPictures;
using testing_support::addPictures;
using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::EmbeddedPicture;
using testing_support::exists;
using testing_support::fixture;
using testing_support::makeM4a;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::setCovers;
using testing_support::setNames;
using testing_support::TempDir;
using Json = nlohmann::json;
using Format = TagLib::MP4::CoverArt::Format;

// Pictures that only their first bytes make what they are; their digests
// come from sha256sum.
const std::string kJpegFront(
    "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"
    "front",
    16);
// The length is given because the bytes hold NULs, at which a plain literal would be cut: 6 + 4 +
// 1 + 4 = 15. The literal is in pieces because a hex escape takes every hex digit that follows:
// without the breaks, "\x10" would run on into the E of Exif, and "\x00" into "bac". Change the
// text and the length must change with it.
const std::string kJpegBack(
    "\xFF\xD8\xFF\xE1\x00\x10"
    "Exif\x00"
    "back",
    15);
// 6 + 4 + 3 = 13 bytes. No break is needed before "gif", as g is not a hex digit and so ends the
// escape by itself.
const std::string kGif("GIF89a\x01\x00\x01\x00gif", 13);
const std::string kBmp(
    "BM\x1e\x00\x00\x00"
    "bmp",
    9);
// Has no digest beside it, as it is used only where the written bytes themselves are compared.
const std::string kWebp("RIFF\x0c\x00\x00\x00WEBPVP8 ", 16);
const char kJpegFrontSha[] = "720d4c1bf0494610f27d8b897f88708bc03fc5a3cc9e8ca5488344726ee6a326";
const char kJpegBackSha[] = "6c1b4d033b0d1f31c185146fb8bbc200d69464f5d320150cf1f0745f680454ab";
const char kGifSha[] = "9a47c8e479ddf14011552892aae1d974ceee8d4f60e63a56bdb8fe3640545dd4";
// The digest of the fixture cover.png as it is on disk, so a new fixture needs a new digest here.
// The other digests depend on the constants above in the same way.
const char kPngSha[] = "a92c9fea0c22c39342929fdfa1e5e8248485e0a47aa0e1981bddcef7e98580e3";
const char kBmpSha[] = "d70f6cb98e10c821e4ad264776ca09390d7d818e386173283f1ef29bd5a5973f";

// Reads the fixture at each call, so nothing depends on a file being readable while the globals
// are set up.
std::string png() { return readFile(fixture("cover.png")); }

// The names in a folder, without "." and "..", sorted because readdir promises no order. A folder
// that cannot be opened gives an empty list and no failure of its own, so a caller notices only by
// comparing with names or a count it expects.
std::vector<std::string> listed(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

// Uses EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
// that has one. After a failed stat the failure is recorded and the result is 0.
ino_t inode(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A tree with two pictures in a FLAC, APIC front and back in an MP3, two
// covers in an M4A, and two albums whose tracks share title, artist and
// album; and what --pictures must write of it, by name.
struct Collection {
  TempDir cwd;
  // From the name expected in pics to its bytes. The map keeps its keys in the same order that
  // listed() sorts into, so the two can be compared as they are.
  std::map<std::string, std::string> pictures;

  // Builds the tree and, next to it, the names the tool must arrive at: the path as given on the
  // command line with each "/" as "%2F", then the picture's number within its file, from 1, then
  // an extension for its kind. The paths begin with "music" because the tests pass that folder as
  // the operand.
  Collection() {
    ::mkdir((cwd / "music").c_str(), 0755);
    ::mkdir((cwd / "music/CD1").c_str(), 0755);
    ::mkdir((cwd / "music/CD2").c_str(), 0755);
    ::mkdir((cwd / "pics").c_str(), 0755);
    addPictures(copyFixture("base.flac", cwd, "music/one.flac"),
                {{3, "image/png", "front", png()}, {4, "image/jpeg", "back", kJpegBack}});
    addPictures(copyFixture("base.mp3", cwd, "music/two.mp3"),
                {{3, "image/jpeg", "", kJpegFront}, {4, "image/gif", "", kGif}});
    makeM4a(cwd, "music/three.m4a", [](TagLib::MP4::Tag& tag) {
      setCovers(tag, {{Format::JPEG, kJpegFront}, {Format::BMP, kBmp}});
    });
    for (const char* disc : {"CD1", "CD2"}) {
      // The disc's name after the PNG makes the two covers differ in bytes while both still begin
      // as a PNG. If one album's picture were written in place of the other's, the comparison
      // would show it.
      const std::string cover = png() + disc;
      makeM4a(cwd, std::string("music/") + disc + "/track01.m4a", [&](TagLib::MP4::Tag& tag) {
        // The same names on both discs give both files the same cover name, Song_Band_Album, while
        // their pictures stay apart because those are named after the path.
        setNames(tag, "Song", "Band", "Album");
        setCovers(tag, {{Format::PNG, cover}});
      });
      // For CD1 this is music%2FCD1%2Ftrack01.m4a.1.png. Without the folder in the name, both
      // tracks would claim track01.m4a.1.png.
      pictures[std::string("music%2F") + disc + "%2Ftrack01.m4a.1.png"] = cover;
    }
    pictures["music%2Fone.flac.1.png"] = png();
    pictures["music%2Fone.flac.2.jpg"] = kJpegBack;
    pictures["music%2Fthree.m4a.1.jpg"] = kJpegFront;
    pictures["music%2Fthree.m4a.2.bmp"] = kBmp;
    pictures["music%2Ftwo.mp3.1.jpg"] = kJpegFront;
    pictures["music%2Ftwo.mp3.2.gif"] = kGif;
  }

  // Exactly those pictures, byte for byte, and nothing else.
  void expectWritten() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : pictures) {
      names.push_back(name);
      EXPECT_EQ(readFile(cwd / "pics/" + name), bytes) << name;
    }
    // Compares the whole folder, so a leftover temporary file or a picture written twice under
    // another name fails too, which the loop above would not notice.
    EXPECT_EQ(listed(cwd / "pics"), names);
  }
};

TEST(Pictures, EveryPictureOfEveryFileIsWrittenOnceUnderItsOwnName) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  const Collection collection;
  const RunResult run =
      runTool({"-r", "--covers", "--pictures=pics", "music"}, collection.cwd.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  collection.expectWritten();
  // The cover stays as it was: the second album's, named after its tag.
  EXPECT_EQ(readFile(collection.cwd / "Song_Band_Album"), png() + "CD2");

  // A re-run leaves every picture as it is.
  std::map<std::string, ino_t> inodes;
  // A file written anew and renamed over the old one would have another inode number, as both
  // exist at the same moment. Equal numbers after the second run therefore show that no picture
  // was replaced, and expectWritten() at the end that its bytes are still right.
  for (const auto& entry : collection.pictures) {
    inodes[entry.first] = inode(collection.cwd / "pics/" + entry.first);
  }
  // Two readers this time, and the output must still match the first run's, so neither the number
  // of readers nor pictures that are already there may change what is reported.
  const RunResult again =
      runTool({"-r", "-j", "2", "--covers", "--pictures=pics", "music"}, collection.cwd.path());
  EXPECT_EQ(again.out, run.out);
  EXPECT_EQ(again.status, 0);
  for (const auto& [name, number] : inodes) {
    EXPECT_EQ(inode(collection.cwd / "pics/" + name), number) << name;
  }
  collection.expectWritten();
}

TEST(Pictures, TheTextReportSaysEachPictureAfterTheFileBlocks) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ::mkdir((cwd / "pics").c_str(), 0755);
  addPictures(copyFixture("base.mp3", cwd, "a.mp3"),
              {{3, "image/jpeg", "", kJpegFront}, {4, "image/gif", "", kGif}});
  // The folder is given with a slash at its end, and the names reported below still have just one
  // between folder and file.
  const RunResult run = runTool({"--pictures=pics/", "a.mp3"}, cwd.path());
  EXPECT_EQ(run.out, banner("a.mp3") + baseMp3Report() +
                         "picture written to \"pics/a.mp3.1.jpg\"\n"
                         "picture written to \"pics/a.mp3.2.gif\"\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // Without the option, the report is what it always was.
  EXPECT_EQ(runTool({"a.mp3"}, cwd.path()).out, banner("a.mp3") + baseMp3Report());
}

TEST(Pictures, AFolderThatIsMissingIsAUsageErrorBeforeAnythingIsRead) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  const RunResult run = runTool({"--pictures=nowhere", "a.mp3"}, cwd.path());
  EXPECT_EQ(run.out, "");
  // Unlike a wrong option, a missing folder is told without the "Try 'tagprobe --help'" line,
  // though the status is 2 as well. The empty stdout, without even a banner for a.mp3, shows that
  // the run stopped before the first file.
  EXPECT_EQ(run.err, "tagprobe: \"nowhere\": No such file or directory\n");
  EXPECT_EQ(run.status, 2);
}

TEST(Pictures, AnInputNamedLikeAPictureIsNeverReplaced) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ::mkdir((cwd / "pics").c_str(), 0755);
  addPictures(copyFixture("base.flac", cwd, "a.flac"),
              {{3, "image/png", "", png()}, {4, "image/gif", "", kGif}});
  // An input inside the folder, under the first picture's name.
  const std::string input = copyFixture("base.mp3", cwd, "pics/a.flac.1.png");
  // The first picture of a.flac would be pics/a.flac.1.png, which is also the second operand. That
  // file comes later on the command line, so the tool has to know all its inputs before it writes
  // the first picture.
  const RunResult run =
      runTool({"--json", "--pictures=pics", "a.flac", "pics/a.flac.1.png"}, cwd.path());
  EXPECT_EQ(run.err,
            "tagprobe: cannot write picture \"pics/a.flac.1.png\": it would replace an "
            "input file\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(input), readFile(fixture("base.mp3")));
  // The other picture still is written.
  EXPECT_EQ(readFile(cwd / "pics/a.flac.2.gif"), kGif);
  // Each file's object is on a line of its own, so the text up to the first newline is the object
  // of a.flac.
  const Json first = Json::parse(run.out.substr(0, run.out.find('\n')));
  // A picture that was not written stays in the list with a null file, so the entries keep their
  // places and the second is still number 2.
  EXPECT_EQ(first["pictures"][0]["file"], nullptr);
  EXPECT_EQ(first["pictures"][1]["file"], "pics/a.flac.2.gif");
  // The same message as on stderr, without the "tagprobe: " in front and the newline behind.
  EXPECT_EQ(first["errors"],
            Json::array({"cannot write picture \"pics/a.flac.1.png\": it would replace an input "
                         "file"}));
}

TEST(Pictures, APictureThatCannotBeWrittenIsADiagnosticAndTheRunGoesOn) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ::mkdir((cwd / "pics").c_str(), 0755);
  for (const char* name : {"a.mp3", "b.mp3"}) {
    addPictures(copyFixture("base.mp3", cwd, name),
                {{3, "image/jpeg", "", kJpegFront}, {4, "image/gif", "", kGif}});
  }
  // A folder in the way of the first picture.
  ::mkdir((cwd / "pics/a.mp3.1.jpg").c_str(), 0755);
  const RunResult run = runTool({"--pictures=pics", "a.mp3", "b.mp3"}, cwd.path());
  EXPECT_EQ(run.out, banner("a.mp3") + baseMp3Report() +
                         "picture written to \"pics/a.mp3.1.jpg\"\n"
                         "picture written to \"pics/a.mp3.2.gif\"\n" +
                         banner("b.mp3") + baseMp3Report() +
                         "picture written to \"pics/b.mp3.1.jpg\"\n"
                         "picture written to \"pics/b.mp3.2.gif\"\n");
  // A file cannot be renamed over or opened for writing as a folder, which the system tells as
  // EISDIR, "Is a directory". The diagnostic names the one picture in the way; the checks below
  // read back the second picture of the same file and the first of the next.
  EXPECT_EQ(run.err, "tagprobe: cannot write picture \"pics/a.mp3.1.jpg\": Is a directory\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(cwd / "pics/a.mp3.2.gif"), kGif);
  EXPECT_EQ(readFile(cwd / "pics/b.mp3.1.jpg"), kJpegFront);
}

TEST(Pictures, JsonListsEachPictureWithItsTypeSizeAndDigest) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ::mkdir((cwd / "pics").c_str(), 0755);
  addPictures(copyFixture("base.flac", cwd, "a.flac"),
              {{3, "image/png", "front", png()}, {4, "image/jpeg", "back", kJpegBack}});
  addPictures(copyFixture("base.mp3", cwd, "b.mp3"), {{18, "image/gif", "drawn", kGif}});
  // Adds a second kind of tag to the file that already has an ID3v2 picture. The key "Cover Art
  // (Back)" is what yields the type "back cover" below, and the numbering runs on across the tags:
  // b.mp3.1.gif from ID3v2, b.mp3.2.jpg from APE.
  addApeCover(cwd / "b.mp3", "Cover Art (Back)", "scan", kJpegFront);
  makeM4a(cwd, "c.m4a", [](TagLib::MP4::Tag& tag) {
    setCovers(tag, {{Format::JPEG, kJpegFront}, {Format::BMP, kBmp}});
  });
  copyFixture("base.wav", cwd, "none.wav");
  // The objects are checked by their index below, so this order matters. The last file is never
  // created, which is why both runs exit with 1.
  const std::vector<std::string> files = {"a.flac", "b.mp3", "c.m4a", "none.wav", "missing.mp3"};
  const struct {
    const char* option;
    bool written;
  } runs[] = {{"--json", false}, {"--pictures=pics", true}};
  for (const auto& r : runs) {
    // The first run only gets --json a second time, so it differs from the second run in having no
    // --pictures. The list, with sizes and digests, must be the same in both; only "file" changes
    // from null to a path.
    std::vector<std::string> args = {"--json", r.option};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult run = runTool(args, cwd.path());
    EXPECT_EQ(run.status, 1) << run.err;  // the missing file
    std::vector<Json> objects;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
    // Stops the test here if an object is absent, as the indexes up to 4 below rely on all five.
    ASSERT_EQ(objects.size(), files.size()) << run.out;
    // The object expected for one picture. A null type or mime stands for JSON null, and the name
    // is used only in the run that writes; in the other, "file" is null whatever is passed.
    auto entry = [&](const char* type, const char* mime, const char* description, std::size_t bytes,
                     const char* sha256, const std::string& name) {
      return Json{{"type", type ? Json(type) : Json(nullptr)},
                  {"mime", mime ? Json(mime) : Json(nullptr)},
                  {"description", description},
                  {"bytes", bytes},
                  {"sha256", sha256},
                  {"file", r.written ? Json("pics/" + name) : Json(nullptr)}};
    };
    EXPECT_EQ(objects[0]["pictures"],
              Json::array({entry("front cover", "image/png", "front", png().size(), kPngSha,
                                 "a.flac.1.png"),
                           entry("back cover", "image/jpeg", "back", kJpegBack.size(), kJpegBackSha,
                                 "a.flac.2.jpg")}));
    // ID3v2 first, then APE, which stores no mime type.
    EXPECT_EQ(objects[1]["pictures"],
              Json::array(
                  {entry("illustration", "image/gif", "drawn", kGif.size(), kGifSha, "b.mp3.1.gif"),
                   entry("back cover", nullptr, "scan", kJpegFront.size(), kJpegFrontSha,
                         "b.mp3.2.jpg")}));
    // An MP4 cover has no type and no description.
    EXPECT_EQ(objects[2]["pictures"],
              Json::array({entry(nullptr, "image/jpeg", "", kJpegFront.size(), kJpegFrontSha,
                                 "c.m4a.1.jpg"),
                           entry(nullptr, "image/bmp", "", kBmp.size(), kBmpSha, "c.m4a.2.bmp")}));
    // An empty list means the file was read and has no pictures; the null on the next line means
    // the file could not be read, so nothing is known of them.
    EXPECT_EQ(objects[3]["pictures"], Json::array());
    EXPECT_EQ(objects[4]["pictures"], nullptr);
  }
  // APE gave no mime type, yet the name ends in .jpg: the extension comes from the picture's first
  // bytes.
  EXPECT_EQ(readFile(cwd / "pics/b.mp3.2.jpg"), kJpegFront);
}

// A FLAC holds pictures in three places: an ID3v2 tag before its stream,
// its picture blocks and its Vorbis comment's METADATA_BLOCK_PICTURE fields;
// every one is listed and written, in that order.
TEST(Pictures, AFlacGivesThePicturesOfItsId3v2TagItsBlocksAndItsComment) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ::mkdir((cwd / "pics").c_str(), 0755);
  const std::string path = copyFixture("base.flac", cwd, "a.flac");
  addPictures(path, {{3, "image/png", "block", png()}});
  // The ID3v2 picture goes in last but must come out as number 1, with the block as 2 and the
  // comment's two as 3 and 4, so the numbers follow the places in the file and not the order in
  // which the test added them.
  addFlacTagPictures(path, {{4, "image/gif", "comment", kGif}, {0, "image/bmp", "", kBmp}},
                     {{18, "image/jpeg", "id3", kJpegFront}});
  const RunResult run = runTool({"--json", "--pictures=pics", "a.flac"}, cwd.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const Json object = Json::parse(run.out);
  const struct {
    const char* type;
    const char* mime;
    const char* description;
    std::string bytes;
    const char* sha256;
    const char* file;
  } expected[] = {
      {"illustration", "image/jpeg", "id3", kJpegFront, kJpegFrontSha, "a.flac.1.jpg"},
      {"front cover", "image/png", "block", png(), kPngSha, "a.flac.2.png"},
      {"back cover", "image/gif", "comment", kGif, kGifSha, "a.flac.3.gif"},
      {"other", "image/bmp", "", kBmp, kBmpSha, "a.flac.4.bmp"},
  };
  // Has to be an ASSERT: with fewer pictures than expected, the loop would go past the end of a
  // const JSON array, which nlohmann::json does not check.
  ASSERT_EQ(object["pictures"].size(), std::size(expected)) << run.out;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Json& picture = object["pictures"][i];
    const auto& e = expected[i];
    // Compares text, not pointers, as the JSON library turns the C string into a JSON value first.
    EXPECT_EQ(picture["type"], e.type) << i;
    EXPECT_EQ(picture["mime"], e.mime) << i;
    EXPECT_EQ(picture["description"], e.description) << i;
    EXPECT_EQ(picture["bytes"], e.bytes.size()) << i;
    EXPECT_EQ(picture["sha256"], e.sha256) << i;
    EXPECT_EQ(picture["file"], std::string("pics/") + e.file) << i;
    EXPECT_EQ(readFile(cwd / "pics/" + e.file), e.bytes) << i;
  }
  // With each expected file read back above, an equal count rules out any further file in the
  // folder.
  EXPECT_EQ(listed(cwd / "pics").size(), std::size(expected));
}

// A file's pictures may hold 128 MiB in all, summed over its pictures: those
// that fit within it are written, up to the last byte; each one past it is
// listed without its bytes and named in a diagnostic, and the run goes on.
TEST(Pictures, PastTheBoundOfAFilesPictureBytesTheRestAreNamedAndNotWritten) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ::mkdir((cwd / "pics").c_str(), 0755);
  // 64 << 20 is 67108864 bytes, and two of these make 134217728, which is exactly 128 MiB. The
  // first two pictures so fill the bound to its last byte, and a bound that refused an exact fit
  // would fail here.
  constexpr std::size_t kHalf = std::size_t{64} << 20;
  const std::string first(kHalf, 'a');
  const std::string second(kHalf, 'b');
  // The third picture, of 13 bytes, and the fourth, of a single byte, both find no room left. The
  // fourth shows that even the smallest excess is refused, and that every picture left out gets
  // its own diagnostic.
  addPictures(copyFixture("base.mp3", cwd, "big.mp3"), {{3, "", "", first},
                                                        {4, "", "", second},
                                                        {0, "", "", kGif},
                                                        {0, "", "", std::string(1, 'c')}});
  // A picture of the same 13 bytes is written from this file, so the sum must start again at zero
  // for each file.
  addPictures(copyFixture("base.mp3", cwd, "next.mp3"), {{3, "", "", kGif}});
  const RunResult run = runTool({"--pictures=pics", "big.mp3", "next.mp3"}, cwd.path());
  // The pictures have no mime type, and a run of one letter is no known image, so they are named
  // .bin, while the GIF is still recognized by its bytes. Pictures 3 and 4 have no line here, only
  // on stderr.
  EXPECT_EQ(run.out, banner("big.mp3") + baseMp3Report() +
                         "picture written to \"pics/big.mp3.1.bin\"\n"
                         "picture written to \"pics/big.mp3.2.bin\"\n" +
                         banner("next.mp3") + baseMp3Report() +
                         "picture written to \"pics/next.mp3.1.gif\"\n");
  const std::string bound = " not written: a file's pictures may hold 128 MiB in all\n";
  EXPECT_EQ(run.err, "tagprobe: \"big.mp3\": picture 3" + bound +
                         "tagprobe: \"big.mp3\": picture 4" + bound);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(listed(cwd / "pics"),
            (std::vector<std::string>{"big.mp3.1.bin", "big.mp3.2.bin", "next.mp3.1.gif"}));
  // EXPECT_TRUE on a plain comparison, since EXPECT_EQ would print both strings of 64 MiB if they
  // differed.
  EXPECT_TRUE(readFile(cwd / "pics/big.mp3.1.bin") == first);
  EXPECT_TRUE(readFile(cwd / "pics/big.mp3.2.bin") == second);
}

TEST(Pictures, OggCommentsAndWavTagsGiveTheirPicturesToo) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ::mkdir((cwd / "pics").c_str(), 0755);
  const struct {
    const char* fixture;
    const char* as;
  } cases[] = {{"base.ogg", "a.ogg"}, {"base.opus", "a.opus"}, {"base.wav", "a.wav"}};
  // With --no-covers given as well, this also shows that turning covers off leaves the pictures
  // on.
  std::vector<std::string> args = {"--pictures=pics", "--no-covers"};
  for (const auto& c : cases) {
    addPictures(copyFixture(c.fixture, cwd, c.as),
                {{3, "image/webp", "", kWebp}, {0, "image/jpeg", "", kJpegBack}});
    args.emplace_back(c.as);
  }
  const RunResult run = runTool(args, cwd.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  for (const auto& c : cases) {
    // Both containers and tags differ between the three files, but the order in which the pictures
    // were added must hold in each: the WebP as number 1, the JPEG as number 2.
    EXPECT_EQ(readFile(cwd / "pics/" + c.as + ".1.webp"), kWebp) << c.as;
    EXPECT_EQ(readFile(cwd / "pics/" + c.as + ".2.jpg"), kJpegBack) << c.as;
  }
}

}  // namespace
