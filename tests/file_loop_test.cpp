/*
 * Checks the text that printFileBlocks() and printBanner() write, with no media file on disk. The
 * table test builds a tag and properties on its stack, wraps pointers to them in a FakeFile and
 * gives that to a TagLib FileRef, which owns and deletes the FakeFile. Output is captured in
 * string streams and compared whole, so spacing and block order count too.
 */
#include "file_loop.h"

#include <gtest/gtest.h>

#include <id3v2tag.h>
#include <tbytevectorstream.h>
#include <tfile.h>

#include <memory>
#include <sstream>

#include "fake_media.h"

namespace tagprobe {
namespace {

// A file that has whichever of a tag and audio properties a test gives it.
class FakeFile : public TagLib::File {
 public:
  FakeFile(TagLib::Tag* tag, TagLib::AudioProperties* properties)
      : TagLib::File(&stream_), tag_(tag), properties_(properties) {}
  TagLib::Tag* tag() const override { return tag_; }
  TagLib::AudioProperties* audioProperties() const override { return properties_; }
  bool save() override { return false; }

 private:
  // Constructed before the base class uses it: static storage.
  static inline TagLib::ByteVectorStream stream_{TagLib::ByteVector("x")};
  // Borrowed: FakeFile deletes neither pointer, so the test's objects must outlive the FileRef.
  // Null means the file lacks that part.
  TagLib::Tag* tag_;
  TagLib::AudioProperties* properties_;
};

const char kTagBlock[] =
    "-- TAG --\n"
    "title    - \"T\"\n"
    "artist   - \"\"\n"
    "album    - \"\"\n"
    "year     - \"0\"\n"
    "comment  - \"\"\n"
    "track    - \"0\"\n"
    "genre    - \"\"\n";
// Matches FakeProperties(200, 320, 48000, 1): 200 seconds are 3 minutes and 20 seconds.
const char kAudioBlock[] =
    "-- AUDIO --\n"
    "bitrate     - 320\n"
    "sample rate - 48000\n"
    "channels    - 1\n"
    "length      - 3:20\n";

TEST(FileBlocks, EachBlockAppearsExactlyWhenTheFileHasIt) {
  TagLib::ID3v2::Tag tag;
  tag.setTitle("T");
  FakeProperties properties(200, 320, 48000, 1);
  const struct {
    bool hasTag, hasProperties;
    std::string expected;
  } cases[] = {
      {true, true, std::string(kTagBlock) + kAudioBlock},
      {true, false, kTagBlock},
      {false, true, kAudioBlock},
      {false, false, ""},
  };
  for (const auto& c : cases) {
    // Each row needs a new FakeFile, since the FileRef deletes it at the end of the pass; the tag
    // and properties are reused.
    const TagLib::FileRef file(
        new FakeFile(c.hasTag ? &tag : nullptr, c.hasProperties ? &properties : nullptr));
    std::ostringstream out, err;
    Diagnostics diagnostics(err);
    printFileBlocks(file, out, diagnostics);
    EXPECT_EQ(out.str(), c.expected) << c.hasTag << c.hasProperties;
    EXPECT_EQ(err.str(), "");
  }
}

TEST(FileBlocks, NullReferencePrintsNothing) {
  // A default FileRef holds no file at all, unlike the last row above, where a file exists but
  // both pointers are null.
  const TagLib::FileRef file;
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  printFileBlocks(file, out, diagnostics);
  EXPECT_EQ(out.str(), "");
}

TEST(Banner, ShowsThePathUnchangedBetweenQuotes) {
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"", "******************** \"\" ********************\n"},
      {"a b/\"c\".mp3", "******************** \"a b/\"c\".mp3\" ********************\n"},
      {"-v", "******************** \"-v\" ********************\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printBanner(out, c.path);
    EXPECT_EQ(out.str(), c.line);
  }
}

}  // namespace
}  // namespace tagprobe
