// The record's chapters and the type a file's name gave.
#include <gtest/gtest.h>

#include <cstring>

#include "wire/worker_record.h"

namespace tagprobe {
namespace {

// The chapters strain the encoding: an end of 5000000000 ms needs more than 32 bits, a title holds
// a NUL and a byte that is not UTF-8, and the last has negative times, its end before its start.
FileRead withChapters() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "FLAC";
  read.info.nameSays = "MPEG";
  read.info.chapters = std::vector<Chapter>{
      {0, 1500, "Intro"}, {1500, 5000000000LL, std::string("\0\xff", 2)}, {-1, -2, ""}};
  return read;
}

// Encodes and decodes in one step. The first four bytes are the frame's length, which
// decodeRecord() does not take; without MP4 fields no cover may be announced.
std::optional<WorkerRecord> roundTrip(const FileRead& read) {
  bool coverFollows = false;
  const std::string wire = encodeRecord(9, read, coverFollows);
  EXPECT_FALSE(coverFollows);
  return decodeRecord(std::string_view(wire).substr(4));
}

// No chapter list and an empty one are different answers, so both are sent, and has_value() is
// compared before the sizes.
TEST(WorkerRecordChapters, ChaptersAndTheNamesTypeArriveAsSent) {
  FileRead none = withChapters();
  none.info.chapters.reset();
  none.info.nameSays.clear();
  FileRead empty = withChapters();
  empty.info.chapters.emplace();
  for (const FileRead& read : {withChapters(), none, empty}) {
    const std::optional<WorkerRecord> record = roundTrip(read);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->read.info.nameSays, read.info.nameSays);
    ASSERT_EQ(record->read.info.chapters.has_value(), read.info.chapters.has_value());
    if (!read.info.chapters) continue;
    ASSERT_EQ(record->read.info.chapters->size(), read.info.chapters->size());
    for (std::size_t i = 0; i < read.info.chapters->size(); ++i) {
      const Chapter& got = (*record->read.info.chapters)[i];
      const Chapter& sent = (*read.info.chapters)[i];
      EXPECT_EQ(got.startMs, sent.startMs);
      EXPECT_EQ(got.endMs, sent.endMs);
      EXPECT_EQ(got.title, sent.title);
    }
  }
}

TEST(WorkerRecordChapters, EncodesNoMoreChaptersThanTheDecoderTakes) {
  FileRead many = withChapters();
  // One chapter past the bound: the encoder must drop it, or the decoder would refuse the whole
  // record.
  many.info.chapters->assign(kMaxChapters + 1, Chapter{1, 2, "t"});
  const std::optional<WorkerRecord> record = roundTrip(many);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->read.info.chapters->size(), kMaxChapters);
}

// Copies the number as it lies in memory, so its bytes are in the machine's own order.
std::string u32(std::uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// A text is its length in bytes and then the bytes, so it may hold a NUL and needs no end mark.
std::string text(const std::string& value) {
  return u32(static_cast<std::uint32_t>(value.size())) + value;
}

TEST(WorkerRecordChapters, ARecordThatDoesNotAddUpIsRefused) {
  // Index, kind, flags, format, no properties; then the chapters when the
  // flags say so, then the type the name gave; no pictures.
  const auto payload = [](char has, const std::string& format, const std::string& rest) {
    return u32(3) + '\0' + has + text(format) + u32(0) + rest + u32(0) + u32(0);
  };
  // A count of one, two 8-byte times that are both 0, and the title.
  const std::string oneChapter = u32(1) + std::string(16, '\0') + text("t");
  EXPECT_TRUE(decodeRecord(payload('\x21', "MP4", oneChapter + text(""))));
  EXPECT_TRUE(decodeRecord(payload('\x01', "FLAC", text("MPEG"))));
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"more chapters than bytes",
       payload('\x21', "MP4", u32(2) + std::string(16, '\0') + text("t") + text(""))},
      {"more chapters than kept",
       payload('\x21', "MP4",
               u32(kMaxChapters + 1) + std::string(20 * (kMaxChapters + 1), '\0') + text(""))},
      {"a chapter cut in its times", payload('\x21', "MP4", u32(1) + std::string(12, '\0'))},
      {"chapters of an unrecognised file", payload('\x20', "", u32(0) + text(""))},
      {"a name's type of an unrecognised file", payload('\x00', "", text("MPEG"))},
      {"no name's type", payload('\x01', "FLAC", "")},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRecord(c.payload)) << c.what;
}

}  // namespace
}  // namespace tagprobe
