// What a messy collection brings: files under another type's name or behind
// another format's tag, chapters, taggers' freeform MP4 items, links that
// lead nowhere, options given late.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <apetag.h>
#include <mpcfile.h>
#include <taglib.h>
#include <nlohmann/json.hpp>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::emptyTagBlock;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using Json = nlohmann::json;

// Builds the audio block that closes a text report. The length is fixed at 0:00, so this serves
// only files whose length prints as that, and the padding before each dash counts because callers
// compare whole reports.
std::string audioBlock(int bitrate, int sampleRate, int channels) {
  return "-- AUDIO --\nbitrate     - " + std::to_string(bitrate) + "\nsample rate - " +
         std::to_string(sampleRate) + "\nchannels    - " + std::to_string(channels) +
         "\nlength      - 0:00\n";
}

// Only for files given an .mp3 name, since the type the name claims is fixed as MPEG. The path
// must be spelt as it was on the command line.
std::string readAs(const std::string& path, const std::string& format) {
  return "tagprobe: \"" + path + "\": read as " + format + ": its name says MPEG\n";
}

TEST(Audit, AFileUnderAnotherTypesNameIsReadAsItsContentWithAWarning) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  const struct {
    const char* fixture;
    const char* as;
    std::string report, err, format;
  } cases[] = {
      {"base.flac", "flac.mp3", emptyTagBlock() + audioBlock(31, 8000, 1),
       readAs("flac.mp3", "FLAC"), "FLAC"},
      {"base.ogg", "ogg.mp3", emptyTagBlock() + audioBlock(6, 8000, 1),
       readAs("ogg.mp3", "Ogg Vorbis"), "Ogg Vorbis"},
      {"base.m4a", "m4a.mp3", testing_support::baseM4aReport(), readAs("m4a.mp3", "MP4"), "MP4"},
      {"base.mp3", "real.mp3", testing_support::baseMp3Report(), "", "MPEG"},
      // An Ogg codec under another Ogg codec's name is no wrong name.
      {"base.opus", "opus.ogg", emptyTagBlock() + audioBlock(9, 48000, 1), "", "Ogg Opus"},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    copyFixture(c.fixture, cwd, c.as);
    const RunResult run = runTool({c.as}, cwd.path());
    EXPECT_EQ(run.out, banner(c.as) + c.report) << c.as;
    EXPECT_EQ(run.err, c.err) << c.as;
    EXPECT_EQ(run.status, 0) << c.as;
    const RunResult json = runTool({"--json", "--no-covers", c.as}, cwd.path());
    EXPECT_EQ(json.err, c.err) << c.as;
    EXPECT_EQ(json.status, 0) << c.as;
    const Json object = Json::parse(json.out);
    EXPECT_EQ(object["format"], c.format) << c.as;
    EXPECT_EQ(object["errors"], Json::array()) << c.as;
  }
}

// Bytes that hold no audio, under the names of types whose readers accept
// them: each is a failure of its own, in text and in JSON, and the report on
// standard output stays what the library read.
TEST(Audit, AFileInWhichTheLibraryFindsNoAudioFails) {
  std::string random(70000, '\0');
  unsigned state = 1;
  for (char& c : random) {
    state = state * 1103515245U + 12345U;
    c = static_cast<char>(state >> 16);
  }
  const struct {
    const char* what;
    std::string bytes;
  } contents[] = {
      {"text", "hello\n"},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(4000, 'j')},
      {"random", random},
      {"zero", ""},
  };
  const char* const extensions[] = {"mp3", "wav", "aiff", "wv", "ape", "mpc"};
  const std::string noAudio = "the metadata library found no audio in it";
  for (const auto& content : contents) {
    for (const char* extension : extensions) {
      TempDir cwd;
      const std::string name = std::string(content.what) + "." + extension;
      testing_support::writeFile(cwd / name, content.bytes);
      const RunResult run = runTool({name}, cwd.path());
      EXPECT_EQ(run.out.rfind(banner(name), 0), 0U) << name;
      // An empty file says so, whatever its name.
      const std::string reason = content.bytes.empty() ? "it is empty" : noAudio;
      EXPECT_EQ(run.err, "tagprobe: \"" + name + "\": " + reason + "\n") << name;
      EXPECT_EQ(run.status, 1) << name;
      const RunResult json = runTool({"--json", name}, cwd.path());
      EXPECT_EQ(json.status, 1) << name;
      const Json object = Json::parse(json.out);
      EXPECT_EQ(object["errors"], Json::array({reason})) << name;
    }
  }
}

// Musepack streams of both kinds, as encoders write them: stream version 8
// (its magic, then a stream header packet) and 7 (a fixed header), each of
// about 3 s of 44.1 kHz stereo, followed by bytes that stand for the audio.
std::string musepackSv8() {
  std::string header = std::string(4, '\0') + '\x08';  // CRC, version
  header += "\x88\x89\x4c";                            // 132300 samples
  header += '\0';                                      // no silence before
  header += "\x1f\x12";  // 44.1 kHz, 32 bands; 2 channels, 4 frames a block
  return "MPCK" + std::string("SH") + static_cast<char>(3 + header.size()) + header + "SE\x03" +
         std::string(3000, '\0');
}

std::string musepackSv7() {
  // 100 frames of 1152 samples, 44.1 kHz.
  return std::string("MP+\x07\x64\0\0\0", 8) + std::string(48, '\0') + std::string(4000, '\0');
}

// An ID3v2.4 tag of a title frame, with the footer its flag can announce.
std::string id3v2Tag(bool footer) {
  const std::string frame = std::string("TIT2\0\0\0\x06\0\0\x03", 11) + "Title";
  const std::string size = std::string("\0\0\0", 3) + static_cast<char>(frame.size());
  const char flags = footer ? '\x10' : '\0';
  std::string tag = std::string("ID3\x04\0", 5) + flags + size + frame;
  if (footer) tag += std::string("3DI\x04\0", 5) + flags + size;
  return tag;
}

// The library skips an ID3v2 tag before a Musepack stream, footer and all,
// and reads the APE tag after it; the tool's own check that the start is a
// Musepack stream must skip what the library skips, or such a file has "no
// audio in it".
TEST(Audit, AMusepackStreamIsReadBehindAnId3v2TagAndBeforeAnApeTag) {
  TempDir cwd;
  const std::string sv8 = musepackSv8();
  const std::string sv7 = musepackSv7();
  testing_support::writeFile(cwd / "ape.mpc", sv8);
  {
    TagLib::MPC::File file((cwd / "ape.mpc").c_str());
    file.APETag(true)->setTitle(testing_support::utf8("Behind"));
    ASSERT_TRUE(file.save());
  }
  const std::string withApe = readFile(cwd / "ape.mpc");
  const struct {
    const char* name;
    std::string bytes;
    int lengthMs;
    const char* title;
  } cases[] = {
      {"sv8.mpc", sv8, 3000, ""},
      {"sv7.mpc", sv7, 2599, ""},
      {"header.mpc", id3v2Tag(false) + sv8, 3000, ""},
      {"footer.mpc", id3v2Tag(true) + sv8, 3000, ""},
      {"footer7.mpc", id3v2Tag(true) + sv7, 2599, ""},
      {"ape.mpc", withApe, 3000, "Behind"},
      {"both.mpc", id3v2Tag(true) + withApe, 3000, "Behind"},
  };
  std::vector<std::string> args = {"--json"};
  for (const auto& c : cases) {
    testing_support::writeFile(cwd / c.name, c.bytes);
    args.emplace_back(c.name);
  }
  const RunResult run = runTool(args, cwd.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << c.name;
    const Json object = Json::parse(line);
    EXPECT_EQ(object["path"], c.name);
    EXPECT_EQ(object["format"], "MPC") << c.name;
    EXPECT_EQ(object["tag"]["title"], c.title) << c.name;
    EXPECT_EQ(object["audio"]["sampleRate"], 44100) << c.name;
    EXPECT_EQ(object["audio"]["channels"], 2) << c.name;
    EXPECT_EQ(object["audio"]["lengthMs"], c.lengthMs) << c.name;
    EXPECT_EQ(object["errors"], Json::array()) << c.name;
  }
}

// A header that says what the audio is, and one frame of silence: a length
// of 0 s, and no failure. (With no frame at all the library gives neither
// channels nor a sample rate, and that is no audio.)
TEST(Audit, ASilentButValidFileIsNoFailure) {
  TempDir cwd;
  std::string wav = "RIFF";
  // WAV numbers are little-endian: 44100 is 0xAC44 and becomes the bytes 44 AC 00 00.
  const auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const auto u16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  // The sizes must agree with the content. 40 is 4 for "WAVE", 24 for the fmt chunk with its
  // header and 12 for the data chunk with its header. Two channels of 16 bits make a frame of 4
  // bytes, hence 44100 * 4 bytes a second and 4 bytes of data.
  wav += u32(40) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(44100) + u32(44100 * 4) + u16(4) +
         u16(16) + "data" + u32(4) + std::string(4, '\0');
  testing_support::writeFile(cwd / "silent.wav", wav);
  const RunResult run = runTool({"silent.wav"}, cwd.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("sample rate - 44100\nchannels    - 2\n"), std::string::npos) << run.out;
}

TEST(Audit, TheWarningComesBetweenTheBannerAndTheReportAndInEveryOrderOfFiles) {
  TempDir cwd;
  copyFixture("base.flac", cwd, "a.mp3");
  copyFixture("base.mp3", cwd, "b.mp3");
  testing_support::RunOptions options;
  // With both streams in one capture the place of the warning among the report's lines can be
  // checked; captured apart, their order would be lost.
  options.stderrToStdout = true;
  // Two jobs, yet the output must keep the order of the arguments.
  const RunResult run = runTool({"-j", "2", "a.mp3", "b.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("a.mp3") + readAs("a.mp3", "FLAC") + emptyTagBlock() +
                         audioBlock(31, 8000, 1) + banner("b.mp3") +
                         testing_support::baseMp3Report());
  EXPECT_EQ(run.status, 0);
}

// For runs that must be clean: anything on standard error or a status other than 0 fails the test.
// These checks do not stop it, so output that is not JSON then makes the parse throw.
Json jsonOf(const TempDir& cwd, const std::string& name) {
  const RunResult run = runTool({"--json", "--no-covers", name}, cwd.path());
  EXPECT_EQ(run.err, "") << name;
  EXPECT_EQ(run.status, 0) << name;
  return Json::parse(run.out);
}

TEST(Audit, ChaptersOfId3AndOfMp4ChapterListsAreInTheJson) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  testing_support::makeMp3(cwd, "talk.mp3", [](TagLib::ID3v2::Tag& tag) {
    // Out of order in the tag: they come by start.
    testing_support::addChapter(tag, "c2", 300, 648, "");
    testing_support::addChapter(tag, "c1", 0, 300, "Ελληνικά \"one\"");
  });
  const std::string book = copyFixture("base.m4a", cwd, "book.m4b");
  testing_support::appendToUdta(
      book, testing_support::mp4Atom(
                "chpl", testing_support::chplPayload({{0, "Opening"}, {400, "Close"}})));
  EXPECT_EQ(jsonOf(cwd, "talk.mp3")["chapters"],
            Json::parse(R"([{"start_ms":0,"end_ms":300,"title":"Ελληνικά \"one\""},
                            {"start_ms":300,"end_ms":648,"title":""}])"));
  EXPECT_EQ(jsonOf(cwd, "book.m4b")["chapters"],
            Json::parse(R"([{"start_ms":0,"end_ms":400,"title":"Opening"},
                            {"start_ms":400,"end_ms":628,"title":"Close"}])"));
  // The text report has no chapters: it stays as it was.
  const RunResult text = runTool({"book.m4b"}, cwd.path());
  EXPECT_EQ(text.out, banner("book.m4b") + testing_support::baseM4aReport());
  EXPECT_EQ(text.status, 0);
}

// An undamaged copy gives the object to compare with. Each damaged file that the library still
// reads must give the same object, so losing the chapters may change no other field.
TEST(Audit, DamagedChaptersCostTheChaptersAndNothingElse) {
  TempDir cwd;
  copyFixture("base.m4a", cwd, "plain.m4a");
  const std::string whole = testing_support::chplPayload({{0, "Opening"}, {400, "Close"}});
  const struct {
    // The oversized atom has its first four bytes, a big-endian size, replaced by 00 00 01 00,
    // which is 256. The explicit length of 4 is needed because that literal starts with a zero
    // byte.
    const char* name;
    std::string atom;
    bool libraryReadsIt;  // else the library itself refuses the file
  } damaged[] = {
      {"cut.m4b", testing_support::mp4Atom("chpl", whole.substr(0, whole.size() - 3)), true},
      {"empty.m4b", testing_support::mp4Atom("chpl", testing_support::chplPayload({})), true},
      // Its size says more than udta holds: TagLib 2 refuses the whole file.
      {"oversized.m4b", testing_support::mp4Atom("chpl", whole).replace(0, 4, "\0\0\1\0", 4),
       TAGLIB_MAJOR_VERSION < 2},
  };
  const Json plain = jsonOf(cwd, "plain.m4a");
  EXPECT_EQ(plain["chapters"], nullptr);
  for (const auto& c : damaged) {
    const std::string path = copyFixture("base.m4a", cwd, c.name);
    testing_support::appendToUdta(path, c.atom);
    if (!c.libraryReadsIt) {
      // jsonOf would fail here, as it demands a clean run; only the missing chapters are checked.
      const RunResult run = runTool({"--json", "--no-covers", c.name}, cwd.path());
      EXPECT_EQ(Json::parse(run.out)["chapters"], nullptr) << c.name;
      continue;
    }
    Json object = jsonOf(cwd, c.name);
    EXPECT_EQ(object["chapters"], nullptr) << c.name;
    // The path is bound to differ, so it is made equal before the objects are compared whole.
    object["path"] = "plain.m4a";
    EXPECT_EQ(object, plain) << c.name;
  }
}

TEST(Audit, Mp4FreeformItemsAreInTheProperties) {
  TempDir cwd;
  testing_support::makeM4a(cwd, "extra.m4a", [](TagLib::MP4::Tag& tag) {
    // As mutagen has long written ReplayGain: bytes, not text.
    testing_support::setByteItem(tag, "----:com.apple.iTunes:replaygain_track_gain", {"-6.50 dB"});
    // The three items under com.apple.iTunes come out under plain property names, in upper case
    // whatever the tag's spelling, and "MusicBrainz Track Id" becomes MUSICBRAINZ_TRACKID.
    tag.setItem("----:com.apple.iTunes:REPLAYGAIN_ALBUM_PEAK",
                TagLib::StringList(testing_support::utf8("0.988")));
    tag.setItem("----:com.apple.iTunes:MusicBrainz Track Id",
                TagLib::StringList(testing_support::utf8("5e0d9e1c")));
    TagLib::StringList foo;
    foo.append(testing_support::utf8("one"));
    foo.append(testing_support::utf8("два"));
    // An item under another domain keeps its full key, and its two values stay separate and in
    // order.
    tag.setItem("----:com.example:FOO", foo);
  });
  EXPECT_EQ(jsonOf(cwd, "extra.m4a")["properties"], Json::parse(R"({
    "----:com.example:FOO": ["one", "два"],
    "MUSICBRAINZ_TRACKID": ["5e0d9e1c"],
    "REPLAYGAIN_ALBUM_PEAK": ["0.988"],
    "REPLAYGAIN_TRACK_GAIN": ["-6.50 dB"]
  })"));
}

TEST(Audit, ALinkThatLeadsNowhereIsReportedByTheWalk) {
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "Music").c_str(), 0755), 0);
  copyFixture("base.mp3", cwd, "Music/b.mp3");
  // The target is relative to Music and is never created. The name still ends in .mp3, so the walk
  // gives it a banner and an error, then goes on to b.mp3.
  ASSERT_EQ(::symlink("gone.mp3", (cwd / "Music/a.mp3").c_str()), 0);
  // Not a media file's name: not one the walk reports, led anywhere or not.
  ASSERT_EQ(::symlink("gone.txt", (cwd / "Music/notes.txt").c_str()), 0);
  const RunResult run = runTool({"-r", "Music"}, cwd.path());
  EXPECT_EQ(run.out,
            banner("Music/a.mp3") + banner("Music/b.mp3") + testing_support::baseMp3Report());
  EXPECT_EQ(run.err, "tagprobe: \"Music/a.mp3\": No such file or directory\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Audit, AnOptionAfterTheFirstFileIsTakenAsAnOption) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  const RunResult late = runTool({"a.mp3", "--no-covers"}, cwd.path());
  EXPECT_EQ(late.out, banner("a.mp3") + testing_support::baseMp3Report());
  EXPECT_EQ(late.err, "");
  EXPECT_EQ(late.status, 0);
  const RunResult walked = runTool({"-r", "a.mp3", "-j2", "missing.mp3"}, cwd.path());
  EXPECT_EQ(walked.err, "tagprobe: \"missing.mp3\": No such file or directory\n");
  // After "--" every argument is a file, and says no more than any other.
  const RunResult dashes = runTool({"--", "a.mp3", "--no-covers"}, cwd.path());
  EXPECT_EQ(dashes.err, "tagprobe: \"--no-covers\": No such file or directory\n");
  // A file of that name is read as any other, after "--".
  copyFixture("base.mp3", cwd, "--json");
  const RunResult named = runTool({"a.mp3", "--", "--json"}, cwd.path());
  EXPECT_EQ(named.out, banner("a.mp3") + testing_support::baseMp3Report() + banner("--json") +
                           testing_support::baseMp3Report());
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.status, 0);
}

}  // namespace
