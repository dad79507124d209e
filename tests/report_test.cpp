/*
 * Checks which blocks printFileBlocks() writes when the streams reach it through a ReportContext.
 * Each table row picks null or real pointers for a FakeFile, whose FileRef is then printed into
 * string streams. The result must be the tag block, the audio block, both in that order, or
 * nothing.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <id3v2tag.h>
#include <tbytevectorstream.h>
#include <tfile.h>

#include <memory>
#include <sstream>

#include "fake_media.h"
#include "support.h"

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
  // Both point to objects on the test's stack, declared before the FileRef so that they are
  // destroyed after it.
  TagLib::Tag* tag_;
  TagLib::AudioProperties* properties_;
};

const std::string kTagBlock = testing_support::emptyTagBlock();
const char kAudioBlock[] =
    "-- AUDIO --\n"
    "bitrate     - 320\n"
    "sample rate - 48000\n"
    "channels    - 1\n"
    "length      - 3:20\n";

TEST(FileBlocks, EachBlockAppearsExactlyWhenTheFileHasIt) {
  // No field is set, yet the tag block is still expected: a non-null pointer decides, not the
  // content.
  TagLib::ID3v2::Tag tag;
  FakeProperties properties(200, 320, 48000, 1);
  const struct {
    bool hasTag, hasProperties;
    std::string expected;
  } cases[] = {
      {true, true, kTagBlock + kAudioBlock},
      {true, false, kTagBlock},
      {false, true, kAudioBlock},
      {false, false, ""},
  };
  for (const auto& c : cases) {
    // The FileRef takes ownership of the new FakeFile and deletes it at the end of each pass.
    const TagLib::FileRef file(
        new FakeFile(c.hasTag ? &tag : nullptr, c.hasProperties ? &properties : nullptr));
    std::ostringstream out, err;
    Diagnostics diagnostics(err);
    printFileBlocks(file, ReportContext{out, diagnostics});
    EXPECT_EQ(out.str(), c.expected) << c.hasTag << c.hasProperties;
    EXPECT_EQ(err.str(), "");
  }
}

TEST(FileBlocks, NullReferencePrintsNothing) {
  const TagLib::FileRef file;
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  printFileBlocks(file, ReportContext{out, diagnostics});
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tagprobe
