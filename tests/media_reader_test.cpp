/*
 * Runs readFile() on real paths and checks the FileRead it returns: an error text, an
 * out-of-memory flag and the info found. The tag, MP4 and audio parts of the info are optionals,
 * so an absent part differs from one with empty values. Files made by a test live in its TempDir.
 * Unqualified readFile() is the function under test, while testing_support::readFile() supplies
 * raw bytes.
 */
#include "media_reader.h"

#include <gtest/gtest.h>

#include "media_edit.h"
#include "support.h"

namespace tagprobe {
namespace {

using testing_support::fixture;
using testing_support::TempDir;

TEST(ReadFile, SaysWhatTheFileHas) {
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
    // Holds for notes.txt as well: a readable file of unknown type is not an error, just
    // unrecognised and without parts.
    EXPECT_EQ(read.error, "") << c.path;
    EXPECT_EQ(read.info.recognised, c.recognised) << c.path;
    EXPECT_EQ(read.info.tag.has_value(), c.tag) << c.path;
    EXPECT_EQ(read.info.mp4.has_value(), c.mp4) << c.path;
    EXPECT_EQ(read.info.audio.has_value(), c.audio) << c.path;
  }
}

TEST(ReadFile, TextComesAsUtf8AndTheCoverAsItsBytes) {
  TempDir dir;
  const std::string cover = testing_support::readFile(fixture("cover.png"));
  const std::string path = testing_support::makeM4a(dir, "names.m4a", [&](TagLib::MP4::Tag& tag) {
    testing_support::setNames(tag, "Привет мир", "日本語 🎵", "Café");
    tag.setComment(testing_support::utf8("say \"hi\"\nsecond line"));
    testing_support::setCover(tag, cover);
  });
  const FileRead read = readFile(path.c_str());
  // ASSERT rather than EXPECT, because going on would dereference an empty optional.
  ASSERT_TRUE(read.info.tag);
  EXPECT_EQ(read.info.tag->title, "Привет мир");
  EXPECT_EQ(read.info.tag->artist, "日本語 🎵");
  EXPECT_EQ(read.info.tag->album, "Café");
  EXPECT_EQ(read.info.tag->comment, "say \"hi\"\nsecond line");
  ASSERT_TRUE(read.info.mp4);
  EXPECT_EQ(read.info.mp4->cover, cover);
}

TEST(ReadFile, WhatCannotBeOpenedSaysWhy) {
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
    // The error text is the reason alone, without the path; an empty path gives the same reason as
    // a missing file.
    const FileRead read = readFile(c.path.c_str());
    EXPECT_EQ(read.error, c.error) << c.path;
    EXPECT_FALSE(read.outOfMemory);
    EXPECT_FALSE(read.info.recognised);
  }
}

}  // namespace
}  // namespace tagprobe
