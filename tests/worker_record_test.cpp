/*
 * Sends records through encodeRecord and reads them back with RecordReader, whole and in small
 * chunks, then feeds decodeRecord payloads that break one rule each. The same sample record serves
 * both tests: as something that must arrive unchanged, and as the good payload from which damaged
 * ones are cut. The cover travels after the frame, so the helper that builds the wire form has to
 * add it.
 */
#include "worker_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tagprobe {
namespace {

// The cover starts with a zero byte and is built with its length, as the literal alone would give
// an empty text.
FileRead everything() {
  FileRead read;
  MediaInfo& info = read.info;
  info.recognised = true;
  info.tag = TagFields{"T\n\"", "Ar", "Al", 4294967295U, "C", 7, "G"};
  info.audio = AudioFields{-1, 44100, 2, -75, -75000, 16};
  info.mp4 = Mp4Fields{"Gr", "Co", 65535, 128, std::string("\0png\xff", 5)};
  return read;
}

// What a channel carries for READ: the frame, and the cover after it.
std::string onTheWire(std::uint32_t index, const FileRead& read) {
  // Set by encodeRecord when the cover's bytes are due; the frame itself does not contain them.
  bool coverFollows = false;
  std::string bytes = encodeRecord(index, read, coverFollows);
  if (coverFollows) bytes += read.info.mp4->cover;
  return bytes;
}

void expectSame(const FileRead& a, const FileRead& b) {
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.outOfMemory, b.outOfMemory);
  EXPECT_EQ(a.info.recognised, b.info.recognised);
  // A failed ASSERT leaves this function at once, so an absent tag is never read. The caller's
  // loop goes on with the next record.
  ASSERT_EQ(a.info.tag.has_value(), b.info.tag.has_value());
  if (a.info.tag) {
    EXPECT_EQ(a.info.tag->title, b.info.tag->title);
    EXPECT_EQ(a.info.tag->year, b.info.tag->year);
    EXPECT_EQ(a.info.tag->genre, b.info.tag->genre);
  }
  ASSERT_EQ(a.info.mp4.has_value(), b.info.mp4.has_value());
  if (a.info.mp4) {
    EXPECT_EQ(a.info.mp4->disk, b.info.mp4->disk);
    EXPECT_EQ(a.info.mp4->cover, b.info.mp4->cover);
  }
  ASSERT_EQ(a.info.audio.has_value(), b.info.audio.has_value());
  if (a.info.audio) {
    EXPECT_EQ(a.info.audio->bitrate, b.info.audio->bitrate);
    EXPECT_EQ(a.info.audio->lengthSeconds, b.info.audio->lengthSeconds);
  }
}

TEST(WorkerRecord, EveryKindOfRecordArrivesAsItWasSentWhateverTheChunks) {
  FileRead failed;
  failed.error = "No such file or directory";
  FileRead outOfMemory;
  outOfMemory.outOfMemory = true;
  outOfMemory.error = "out of memory";
  FileRead unrecognised;
  FileRead noCover = everything();
  noCover.info.mp4->cover.clear();
  const FileRead records[] = {everything(), failed, outOfMemory, unrecognised, noCover};
  std::string wire;
  for (std::uint32_t i = 0; i < std::size(records); ++i) wire += onTheWire(i, records[i]);
  // Single bytes cut through every number and text, while the last size hands over all records in
  // one append.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, wire.size()}) {
    RecordReader reader;
    std::uint32_t next = 0;
    for (std::size_t at = 0; at < wire.size(); at += chunk) {
      reader.append(wire.data() + at, std::min(chunk, wire.size() - at));
      WorkerRecord record;
      // An append may complete no record or several, so the reader is emptied before the next
      // chunk.
      for (RecordReader::Next taken;
           (taken = reader.next(record)) == RecordReader::Next::kRecord;) {
        EXPECT_EQ(record.index, next);
        expectSame(record.read, records[next]);
        ++next;
      }
    }
    EXPECT_EQ(next, std::size(records)) << chunk;
    // No bytes of an unfinished record may be left once the wire is used up.
    EXPECT_FALSE(reader.midFrame());
  }
}

TEST(WorkerRecord, AnythingButAWellFormedRecordIsRefused) {
  const std::string good = onTheWire(3, everything());
  const auto payload = [&](const std::string& frame) { return frame.substr(4); };
  std::string lyingSize = good;
  const std::uint32_t huge = kMaxRecordBytes + 1;
  std::memcpy(lyingSize.data(), &huge, sizeof huge);
  FileRead emptyError;
  emptyError.error = "";
  // The short literals are the index 3 in four bytes, the kind and the flags. Flags of 5 mean
  // recognised, 1, and MP4 fields, 4, without the 2 of a tag.
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"cut short", payload(good).substr(0, payload(good).size() - 1)},
      {"trailing bytes", payload(good) + "x"},
      {"unknown kind", std::string("\3\0\0\0\7", 5)},
      {"unknown block", std::string("\3\0\0\0\0\x10", 6)},
      {"tag of an unrecognised file", std::string("\3\0\0\0\0\2", 6)},
      {"MP4 fields without a tag", std::string("\3\0\0\0\0\5", 6)},
      {"an error that says nothing", std::string("\3\0\0\0\1\0\0\0\0", 9)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRecord(c.payload)) << c.what;
  EXPECT_TRUE(decodeRecord(payload(good)));

  // The size is one over the limit, so the reader must refuse it without waiting for that many
  // bytes.
  RecordReader reader;
  reader.append(lyingSize.data(), lyingSize.size());
  WorkerRecord record;
  EXPECT_EQ(reader.next(record), RecordReader::Next::kMalformed);
}

}  // namespace
}  // namespace tagprobe
