/*
 * Checks how an embedded picture gets a file name and reaches a folder. The extension is chosen
 * from the picture's first bytes, and the name joins the escaped path, the picture's place and
 * that extension. A report on a file then gives the output, picture and failure steps in order,
 * and the export writes a picture's bytes into the target folder unless that would replace an
 * input. The steps are built from a hand-made read, so no media file is needed.
 */
#include "report/picture_name.h"

#include "inputs/input_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <set>
#include <sstream>

#include "common/unique_fd.h"
#include "report/file_report.h"
#include "support/support.h"
#include "write/cover_export.h"

namespace tagprobe {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// A signature counts only when whole: two bytes of the JPEG mark, or six of PNG's eight, give
// "bin". RIFF alone is not enough either, as WAVE shares it, so the form name after the four size
// bytes decides. Those two cases state their length of 16 because a NUL would otherwise end the
// literal.
TEST(PictureName, ComesFromThePicturesFirstBytes) {
  const struct {
    std::string bytes;
    std::string_view extension;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0rest", "jpg"},
      {"\xFF\xD8\xFF", "jpg"},
      {"\xFF\xD8", "bin"},
      {"\x89PNG\r\n\x1A\n....", "png"},
      {"\x89PNG\r\n", "bin"},
      {"GIF87a", "gif"},
      {"GIF89a...", "gif"},
      {"GIF90a", "bin"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "bin"},
      {"RIFF", "bin"},
      {"BM", "bmp"},
      {"", "bin"},
      {"just text", "bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(pictureExtension(c.bytes), c.extension) << c.bytes;
}

// Only '%' and '/' are escaped, so "100%/a_b.mp3" becomes "100%25%2Fa_b.mp3"; a newline stays as
// it is. Leading "./" parts go, with the slashes after them, but "../" and a leading "/" are kept,
// since they name other places.
TEST(PictureName, IsThePathAsOneNameThenThePlaceAndTheExtension) {
  const struct {
    std::string path;
    std::size_t place;
    std::string extension, name;
  } cases[] = {
      {"song.flac", 1, "jpg", "song.flac.1.jpg"},
      {"CD1/track01.flac", 2, "png", "CD1%2Ftrack01.flac.2.png"},
      {"/music/a.mp3", 10, "bin", "%2Fmusic%2Fa.mp3.10.bin"},
      {"../up.mp3", 1, "gif", "..%2Fup.mp3.1.gif"},
      {"100%/a_b.mp3", 1, "jpg", "100%25%2Fa_b.mp3.1.jpg"},
      {"dir//x", 1, "jpg", "dir%2F%2Fx.1.jpg"},
      {"./a.mp3", 1, "jpg", "a.mp3.1.jpg"},
      {"././/a/./b.mp3", 1, "jpg", "a%2F.%2Fb.mp3.1.jpg"},
      {".hidden.mp3", 1, "jpg", ".hidden.mp3.1.jpg"},
      {"Привет\n.mp3", 3, "webp", "Привет\n.mp3.3.webp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pictureFileName(c.path, c.place, c.extension), c.name) << c.path;
  }
}

// Escaping '%' as well keeps "a/b" ("a%2Fb") apart from a path spelled "a%2Fb" ("a%252Fb"). The
// 300-byte paths are too long to be kept whole, and those alike at the start differ only by their
// digest.
TEST(PictureName, TwoPathsNeverShareAName) {
  const std::string longer(300, 'x');
  const std::string paths[] = {
      "a/b",           "a%2Fb",         "a_b",           "a%b",  "a%252Fb",    "a/b.1.jpg",
      "CD1/track.mp3", "CD2/track.mp3", "./a/c",         "a//b", "%_",         longer + "1",
      longer + "2",    "1/" + longer,   "1%2F" + longer, longer, longer + "/",
  };
  std::set<std::string> names;
  for (const std::string& path : paths) {
    for (const std::size_t place : {1, 2, 11}) {
      const std::string name = pictureFileName(path, place, "jpg");
      EXPECT_TRUE(names.insert(name).second) << path << " " << place << ": " << name;
      EXPECT_EQ(name.find('/'), std::string::npos) << name;
      // The same path and place must give the same name each time.
      EXPECT_EQ(pictureFileName(path, place, "jpg"), name);
    }
  }
}

TEST(PictureName, AnOverlongNameIsCutAtACharacterAndEndsWithTheDigestOfThePath) {
  const std::string end = ".1.jpg";
  // With NAME_MAX at 255 and six bytes of ending, 249 bytes is the longest path part that stays
  // uncut.
  const std::string fits(NAME_MAX - end.size(), 'x');
  EXPECT_EQ(pictureFileName(fits, 1, "jpg"), fits + end);
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"one byte too long", fits + "x"},
      {"two-byte characters", "a" +
                                  [] {
                                    std::string text;
                                    for (int i = 0; i < 200; ++i) text += "é";
                                    return text;
                                  }()},
      {"escapes",
       [] {
         std::string text;
         // Each "a/" grows to the four bytes "a%2F". A limit of 215 bytes falls after "a%2", so
         // the cut must go back to 213.
         for (int i = 0; i < 200; ++i) text += "a/";
         return text;
       }()},
      {"escapes one byte off",
       [] {
         // The extra "b" shifts the escapes by one, so the same limit falls just after a '%' and
         // 214 bytes stay.
         std::string text = "b";
         for (int i = 0; i < 200; ++i) text += "a/";
         return text;
       }()},
  };
  for (const auto& c : cases) {
    const std::string name = pictureFileName(c.path, 1, "jpg");
    EXPECT_LE(name.size(), std::size_t{NAME_MAX}) << c.what;
    EXPECT_EQ(name.substr(name.size() - end.size()), end) << c.what;
    // The mark cannot come from the path itself, where a '%' is followed by 25 or 2F.
    const std::size_t mark = name.rfind("%_");
    ASSERT_NE(mark, std::string::npos) << c.what;
    EXPECT_EQ(name.size() - mark, 2 + 32 + end.size()) << c.what;
    const std::string kept = name.substr(0, mark);
    // No character and no escape is cut in two.
    if (!kept.empty()) {
      EXPECT_NE(kept.back(), '%') << c.what;
      // A last byte with both top bits set would be the lead byte of a character whose rest was
      // cut off.
      EXPECT_NE(static_cast<unsigned char>(kept.back()) & 0xC0, 0xC0U) << c.what;
    }
    if (kept.size() >= 2) {
      EXPECT_NE(kept[kept.size() - 2], '%') << c.what;
    }
    // At most two bytes may be lost to a clean cut, the most that a broken three-byte escape
    // leaves behind. With NAME_MAX at 255 that means at least 213 bytes kept.
    EXPECT_GE(kept.size(), std::size_t{NAME_MAX} - 2 - 32 - end.size() - 2) << c.what;
  }
}

Picture picture(std::string data) {
  Picture p;
  // The size has to be taken before the data is moved away.
  p.size = static_cast<std::uint32_t>(data.size());
  p.data = std::move(data);
  return p;
}

// With pictures on, each carried picture is a step after its line, and each
// left out for the bounds a failure, in their order.
TEST(PictureName, EachPictureItCarriesIsWrittenAfterItsLineAndTheRestFail) {
  FileRead read;
  read.info.recognised = true;
  read.info.audio = AudioFields{};
  read.info.audio->channels = 1;
  read.info.pictures = {picture("\x89PNG\r\n\x1A\nimage"), picture(""), picture("GIF89a")};
  read.info.pictures[1].size = 1000;  // left out for the bounds
  read.info.picturesLeftOut = 2;
  for (const bool json : {false, true}) {
    ReportSettings settings;
    settings.json = json;
    settings.pictures = true;
    settings.picturesShown = "shown/";
    std::string seen;
    // All steps go into one string, so that their order is compared along with their contents.
    for (const ReportStep& step : reportSteps("a/b.flac", read, settings)) {
      if (step.kind == ReportStep::Kind::kOutput) seen += step.text;
      if (step.kind == ReportStep::Kind::kPicture) {
        seen += "[" + step.text + " " + std::to_string(step.place) + ": " +
                std::string(step.cover) + "]";
      }
      if (step.kind == ReportStep::Kind::kFailure) seen += "[failed: " + step.text + "]";
    }
    const std::string audio = json ? ""
                                   : "-- AUDIO --\nbitrate     - 0\nsample rate - 0\nchannels    - "
                                     "1\nlength      - 0:00\n";
    // The folder shown to the user appears only in this line; the step itself has the bare name.
    // Names count pictures from 1, while a step's place counts from 0, so the third picture is
    // ".3.gif" at place 2.
    const std::string line1 = json ? "" : "picture written to \"shown/a%2Fb.flac.1.png\"\n";
    const std::string line3 = json ? "" : "picture written to \"shown/a%2Fb.flac.3.gif\"\n";
    EXPECT_EQ(seen,
              audio + line1 + "[a%2Fb.flac.1.png 0: \x89PNG\r\n\x1A\nimage]" +
                  "[failed: picture 2 not written: a file's pictures may hold 128 MiB in all]" +
                  line3 + "[a%2Fb.flac.3.gif 2: GIF89a]" +
                  "[failed: 2 more pictures not written: a file may have 64]")
        << json;
  }
}

// The target only points to the open folder and to the protected inputs, so both must outlive the
// exports.
TEST(PictureName, NeverReplacesAnInputAndLeavesAnUnchangedPictureAlone) {
  TempDir dir;
  const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string input = dir / "x.1.bin";
  writeFile(input, "an input");
  const char* const paths[] = {input.c_str()};
  ProtectedInputs inputs(paths, 1);
  inputs.lookedUp(filesNamedBy(input.c_str()), 0);
  CoverTarget target;
  target.dir = dirFd.get();
  target.inputs = &inputs;
  std::ostringstream err;
  Diagnostics diagnostics(err);
  EXPECT_EQ(exportPicture("x.1.bin", "x.1.bin", "new bytes", target, diagnostics), Saved::kFailed);
  EXPECT_EQ(err.str(),
            "tagprobe: cannot write picture \"x.1.bin\": it would replace an input file\n");
  // The refusal must come before anything is written, so the input still has its old bytes.
  EXPECT_EQ(readFile(input), "an input");

  writeFile(dir / "y.1.bin", "new bytes");
  struct stat before = {};
  ASSERT_EQ(::stat((dir / "y.1.bin").c_str(), &before), 0);
  EXPECT_EQ(exportPicture("y.1.bin", "y.1.bin", "new bytes", target, diagnostics), Saved::kWritten);
  struct stat after = {};
  ASSERT_EQ(::stat((dir / "y.1.bin").c_str(), &after), 0);
  // A new file renamed over the old one would have another inode, so an equal number shows that
  // the existing file stayed in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
}  // namespace tagprobe
