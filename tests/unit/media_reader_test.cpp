/*
 * Reads real media files, fixtures or copies edited in a temporary directory, through readFile and
 * checks the FileRead that comes back. The tests cover which parts are present, text and cover
 * bytes, format and audio figures, error messages, and files whose name disagrees with their
 * content. Several read the same file at different depths, because property maps and chapters are
 * given only for ReadDepth::kEverything.
 */
#include "read/media_reader.h"

#include <gtest/gtest.h>
#include <mp4item.h>
#include <tableofcontentsframe.h>
#include <tstringlist.h>

#include <optional>
#include <string>
#include <vector>

#include "support/media_edit.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::fixture;
using testing_support::TempDir;

// The plain WAV has a tag too, though nothing was written to it, so a present tag does not mean
// that it holds text. A file of no known type is not an error: the error stays empty and only
// RECOGNISED is false.
TEST(MediaReader, SaysWhatTheFileHas) {
  TempDir dir;
  testing_support::writeFile(dir / "notes.txt", "not a media file\n");
  const struct {
    std::string path;
    bool recognised, tag, mp4, audio;
  } cases[] = {
      {fixture("base.mp3"), true, true, false, true},
      {fixture("tagged.m4a"), true, true, true, true},
      {fixture("base.wav"), true, true, false, true},
      {dir / "notes.txt", false, false, false, false},
  };
  for (const auto& c : cases) {
    const FileRead read = readFile(c.path.c_str());
    EXPECT_EQ(read.error, "") << c.path;
    EXPECT_EQ(read.info.recognised, c.recognised) << c.path;
    EXPECT_EQ(read.info.tag.has_value(), c.tag) << c.path;
    EXPECT_EQ(read.info.mp4.has_value(), c.mp4) << c.path;
    EXPECT_EQ(read.info.audio.has_value(), c.audio) << c.path;
  }
}

TEST(MediaReader, TextComesAsUtf8AndTheCoverAsItsBytes) {
  TempDir dir;
  const std::string cover = testing_support::readFile(fixture("cover.png"));
  const std::string path = testing_support::makeM4a(dir, "names.m4a", [&](TagLib::MP4::Tag& tag) {
    // Cyrillic, Japanese, an accented letter and a character beyond 16 bits cover UTF-8 of two,
    // three and four bytes.
    testing_support::setNames(tag, "Привет мир", "日本語 🎵", "Café");
    tag.setComment(testing_support::utf8("say \"hi\"\nsecond line"));
    testing_support::setCover(tag, cover);
  });
  const FileRead read = readFile(path.c_str());
  // ASSERT rather than EXPECT, since the lines below dereference the optional.
  ASSERT_TRUE(read.info.tag);
  EXPECT_EQ(read.info.tag->title, "Привет мир");
  EXPECT_EQ(read.info.tag->artist, "日本語 🎵");
  EXPECT_EQ(read.info.tag->album, "Café");
  EXPECT_EQ(read.info.tag->comment, "say \"hi\"\nsecond line");
  ASSERT_TRUE(read.info.mp4);
  EXPECT_EQ(read.info.mp4->cover, cover);
}

TEST(MediaReader, NamesTheFormatAndGivesTheLengthInMillisecondsAndTheSampleWidth) {
  TempDir dir;
  testing_support::writeFile(dir / "notes.txt", "not a media file\n");
  // Each length is exact for its fixture, so replacing a fixture means updating its row. No sample
  // width is expected for MPEG, Vorbis and Opus, which differs from a width of 0.
  const struct {
    std::string path, format;
    int lengthMs;
    std::optional<int> bitsPerSample;
  } cases[] = {
      {fixture("base.mp3"), "MPEG", 648, std::nullopt},
      {fixture("tagged.mp3"), "MPEG", 648, std::nullopt},
      // The sample size an MP4's sample description gives, even for AAC.
      {fixture("base.m4a"), "MP4", 628, 16},
      {fixture("tagged.m4a"), "MP4", 628, 16},
      {fixture("base.flac"), "FLAC", 500, 16},
      {fixture("base.ogg"), "Ogg Vorbis", 500, std::nullopt},
      {fixture("base.opus"), "Ogg Opus", 500, std::nullopt},
      {fixture("base.wav"), "WAV", 500, 8},
  };
  for (const auto& c : cases) {
    // Both depths must give the same format and audio figures; reading more may not change them.
    for (const ReadDepth depth : {ReadDepth::kReport, ReadDepth::kEverything}) {
      const FileRead read = readFile(c.path.c_str(), {}, depth);
      EXPECT_EQ(read.error, "") << c.path;
      EXPECT_EQ(read.info.format, c.format) << c.path;
      ASSERT_TRUE(read.info.audio) << c.path;
      EXPECT_EQ(read.info.audio->lengthMs, c.lengthMs) << c.path;
      // Whole seconds are cut off, not rounded: 648 ms gives 0.
      EXPECT_EQ(read.info.audio->lengthSeconds, c.lengthMs / 1000) << c.path;
      EXPECT_EQ(read.info.audio->bitsPerSample, c.bitsPerSample) << c.path;
    }
  }
  const FileRead unrecognised = readFile((dir / "notes.txt").c_str(), {}, ReadDepth::kEverything);
  EXPECT_FALSE(unrecognised.info.recognised);
  EXPECT_EQ(unrecognised.info.format, "");
  EXPECT_TRUE(unrecognised.info.properties.empty());
}

using Properties = std::vector<Property>;

// The same file is read twice, once with everything and once at the default depth, where the map
// must be empty even if the file has tags. The expected lists are compared as vectors, so the
// order of keys, here alphabetical, counts as well.
TEST(MediaReader, GivesThePropertyMapOnlyWhenAskedForDetails) {
  const Properties tagged = {
      {"ALBUM", {"An Album"}}, {"ARTIST", {"Some Artist"}},      {"DATE", {"2001"}},
      {"GENRE", {"Jazz"}},     {"TITLE", {"Independent Title"}}, {"TRACKNUMBER", {"7"}},
  };
  Properties taggedMp4 = {
      {"ALBUM", {"An Album"}},
      {"ARTIST", {"Some Artist"}},
      {"BPM", {"120"}},
      {"COMMENT", {"A comment"}},
      {"COMPOSER", {"The Composer"}},
      {"DATE", {"2001"}},
      {"DISCNUMBER", {"3"}},
      {"GENRE", {"Jazz"}},
      {"GROUPING", {"The Group"}},
      {"TITLE", {"Independent Title"}},
      {"TRACKNUMBER", {"7"}},
  };
  const struct {
    std::string path;
    Properties properties;
  } cases[] = {
      {fixture("tagged.mp3"), tagged},
      {fixture("tagged.m4a"), taggedMp4},
      {fixture("base.mp3"), {}},
      {fixture("base.m4a"), {}},
      {fixture("base.flac"), {}},
      {fixture("base.wav"), {}},
      {fixture("base.ogg"), {{"ENCODER", {"Lavc libvorbis"}}}},
      {fixture("base.opus"), {{"ENCODER", {"Lavc libopus"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readFile(c.path.c_str(), {}, ReadDepth::kEverything).info.properties, c.properties)
        << c.path;
    EXPECT_EQ(readFile(c.path.c_str()).info.properties, Properties()) << c.path;
  }
}

TEST(MediaReader, PropertiesComeAsUtf8WithEveryValue) {
  TempDir dir;
  const std::string path = testing_support::makeM4a(dir, "many.m4a", [](TagLib::MP4::Tag& tag) {
    tag.setTitle(testing_support::utf8("Привет \"мир\"\n🎵"));
    TagLib::StringList artists;
    artists.append(testing_support::utf8("Café"));
    artists.append(testing_support::utf8("日本語"));
    // The octal escape \251 is the byte 0xA9 and ends after three digits. Written as \xa9 it would
    // take in the A that follows, which is a hex digit too.
    tag.setItem("\251ART", TagLib::MP4::Item(artists));
  });
  // Both artists stay separate values under one key, in the order they were added, and quotes and
  // line breaks come through unescaped.
  const Properties expected = {
      {"ARTIST", {"Café", "日本語"}},
      {"TITLE", {"Привет \"мир\"\n🎵"}},
  };
  EXPECT_EQ(readFile(path.c_str(), {}, ReadDepth::kEverything).info.properties, expected);
}

// A path that cannot be read gives a message and an unrecognised INFO, with outOfMemory left false
// so that the two kinds of failure stay apart.
TEST(MediaReader, WhatCannotBeOpenedSaysWhy) {
  TempDir dir;
  const struct {
    std::string path, error;
  } cases[] = {
      {dir / "missing.mp3", "No such file or directory"},
      {dir.path(), "Is a directory (use -r to walk it)"},
      {"/dev/null", "not a regular file"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const FileRead read = readFile(c.path.c_str());
    EXPECT_EQ(read.error, c.error) << c.path;
    EXPECT_FALSE(read.outOfMemory);
    EXPECT_FALSE(read.info.recognised);
  }
}

// The content decides the format, and nameSays records what the name promised when the two
// disagree: base.flac under flac.mp3 gives FLAC with nameSays MPEG. It stays empty for a fitting
// name, for no extension, and for Vorbis under .opus.
TEST(MediaReader, AFileUnderAnotherTypesNameIsReadAsItsContent) {
  TempDir dir;
  const struct {
    const char* fixture;
    const char* as;
    std::string format, nameSays;
  } cases[] = {
      {"base.flac", "flac.mp3", "FLAC", "MPEG"},     {"base.m4a", "m4a.flac", "MP4", "FLAC"},
      {"base.mp3", "mp3.m4a", "MPEG", "MP4"},        {"base.wav", "wav.ogg", "WAV", "Ogg Vorbis"},
      {"base.ogg", "vorbis.opus", "Ogg Vorbis", ""}, {"base.mp3", "real.mp3", "MPEG", ""},
      {"base.flac", "no-extension", "FLAC", ""},
  };
  for (const auto& c : cases) {
    const std::string path = testing_support::copyFixture(c.fixture, dir, c.as);
    for (const ReadDepth depth : {ReadDepth::kReport, ReadDepth::kEverything}) {
      const FileRead read = readFile(path.c_str(), {}, depth);
      EXPECT_EQ(read.info.format, c.format) << c.as;
      EXPECT_EQ(read.info.nameSays, c.nameSays) << c.as;
      ASSERT_TRUE(read.info.audio) << c.as;
      // A sample rate other than 0 shows that the audio was really parsed as the content's type,
      // and not just labelled with it.
      EXPECT_NE(read.info.audio->sampleRate, 0) << c.as;
    }
  }
  // What the content names is all that is tried: text under a media name
  // stays what the name's type made of it.
  testing_support::writeFile(dir / "notes.mp3", "just some text\n");
  const FileRead notes = readFile((dir / "notes.mp3").c_str());
  EXPECT_EQ(notes.info.format, "MPEG");
  EXPECT_EQ(notes.info.nameSays, "");
}

// The table of contents lists c and a but not b, so its order differs both from the order of start
// times and from the order in which the chapters were added.
TEST(MediaReader, GivesId3ChaptersOnlyWhenAskedForDetailsInTheOrderOfTheirTable) {
  TempDir dir;
  const std::string path = testing_support::makeMp3(dir, "talk.mp3", [](TagLib::ID3v2::Tag& tag) {
    testing_support::addChapter(tag, "a", 0, 200, "First");
    testing_support::addChapter(tag, "b", 200, 400, "Second");
    testing_support::addChapter(tag, "c", 400, 648, "Third");
    TagLib::ByteVectorList order;
    order.append("c");
    order.append("a");
    // Made with new because addFrame hands the frame over to the tag, which deletes it; it must
    // not be freed here or live on the stack.
    auto* toc = new TagLib::ID3v2::TableOfContentsFrame("toc", order);
    toc->setIsTopLevel(true);
    tag.addFrame(toc);
  });
  // At the default depth the optional is empty, though the file does have chapters.
  EXPECT_FALSE(readFile(path.c_str()).info.chapters);
  const std::optional<std::vector<Chapter>> chapters =
      readFile(path.c_str(), {}, ReadDepth::kEverything).info.chapters;
  ASSERT_TRUE(chapters);
  // Those the table lists in its order, then the others by start.
  ASSERT_EQ(chapters->size(), 3U);
  EXPECT_EQ((*chapters)[0].title, "Third");
  EXPECT_EQ((*chapters)[0].startMs, 400);
  EXPECT_EQ((*chapters)[0].endMs, 648);
  EXPECT_EQ((*chapters)[1].title, "First");
  // Second is missing from the table, so it comes last although it starts at 200, before Third at
  // 400.
  EXPECT_EQ((*chapters)[2].title, "Second");
  // A file without chapters gives an empty optional even at full depth, not an empty list.
  EXPECT_FALSE(readFile(fixture("tagged.mp3").c_str(), {}, ReadDepth::kEverything).info.chapters);
}

}  // namespace
}  // namespace tagprobe
