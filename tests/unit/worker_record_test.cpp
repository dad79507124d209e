#include "isolation/worker_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tagprobe {
namespace {

FileRead everything() {
  FileRead read;
  MediaInfo& info = read.info;
  info.recognised = true;
  info.format = "Ogg Vorbis";
  info.properties = {{"ARTIST", {"A", std::string("\0\xff", 2)}}, {"EMPTY", {}}, {"", {""}}};
  info.tag = TagFields{"T\n\"", "Ar", "Al", 4294967295U, "C", 7, "G"};
  info.audio = AudioFields{-1, 44100, 2, -75, -75123, 24};
  info.mp4 = Mp4Fields{"Gr", "Co", 65535, 128, std::string("\0png\xff", 5)};
  return read;
}

// What a channel carries for READ: the frame, and the cover after it.
std::string onTheWire(std::uint32_t index, const FileRead& read) {
  bool coverFollows = false;
  std::string bytes = encodeRecord(index, read, coverFollows);
  if (coverFollows) bytes += read.info.mp4->cover;
  return bytes;
}

void expectSame(const FileRead& a, const FileRead& b) {
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.outOfMemory, b.outOfMemory);
  EXPECT_EQ(a.info.recognised, b.info.recognised);
  EXPECT_EQ(a.info.format, b.info.format);
  EXPECT_EQ(a.info.properties, b.info.properties);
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
    EXPECT_EQ(a.info.audio->lengthMs, b.info.audio->lengthMs);
    EXPECT_EQ(a.info.audio->bitsPerSample, b.info.audio->bitsPerSample);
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
  FileRead noWidth = everything();
  noWidth.info.audio->bitsPerSample.reset();
  noWidth.info.properties.clear();
  const FileRead records[] = {everything(), failed, outOfMemory, unrecognised, noCover, noWidth};
  std::string wire;
  for (std::uint32_t i = 0; i < std::size(records); ++i) wire += onTheWire(i, records[i]);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, wire.size()}) {
    RecordReader reader;
    std::uint32_t next = 0;
    for (std::size_t at = 0; at < wire.size(); at += chunk) {
      reader.append(wire.data() + at, std::min(chunk, wire.size() - at));
      WorkerRecord record;
      for (RecordReader::Next taken;
           (taken = reader.next(record)) == RecordReader::Next::kRecord;) {
        EXPECT_EQ(record.index, next);
        expectSame(record.read, records[next]);
        ++next;
      }
    }
    EXPECT_EQ(next, std::size(records)) << chunk;
    EXPECT_FALSE(reader.midFrame());
  }
}

std::string u32(std::uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::string text(const std::string& value) {
  return u32(static_cast<std::uint32_t>(value.size())) + value;
}

// A read record of index 3 with the flags HAS, the name FORMAT and then REST.
std::string readPayload(char has, const std::string& format, const std::string& rest) {
  return u32(3) + '\0' + has + text(format) + rest;
}

TEST(WorkerRecord, PropertiesAreTakenOnlyWhenTheirCountsAddUp) {
  const std::string oneValue = text("TITLE") + u32(1) + text("x");
  EXPECT_TRUE(decodeRecord(readPayload('\1', "MPEG", u32(1) + oneValue)));
  EXPECT_TRUE(decodeRecord(readPayload('\1', "MPEG", u32(0))));
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"more properties than bytes", readPayload('\1', "MPEG", u32(2) + oneValue)},
      {"a property count no payload could hold", readPayload('\1', "MPEG", u32(0xffffffffU))},
      {"more properties than kept",
       readPayload('\1', "MPEG",
                   u32(kMaxProperties + 1) + std::string(8 * (kMaxProperties + 1), '\0'))},
      {"more values than bytes",
       readPayload('\1', "MPEG", u32(1) + text("T") + u32(2) + text("x"))},
      {"a value count no payload could hold",
       readPayload('\1', "MPEG", u32(1) + text("T") + u32(0xffffffffU))},
      {"more values than kept", readPayload('\1', "MPEG",
                                            u32(1) + text("T") + u32(kMaxPropertyValues + 1) +
                                                std::string(4 * (kMaxPropertyValues + 1), '\0'))},
      {"a value longer than the bytes",
       readPayload('\1', "MPEG", u32(1) + text("T") + u32(1) + u32(9) + "x")},
      {"no property count", readPayload('\1', "MPEG", "")},
      {"the format of an unrecognised file", readPayload('\0', "MPEG", u32(0))},
      {"properties of an unrecognised file", readPayload('\0', "", u32(1) + oneValue)},
      {"a sample width without audio", readPayload('\21', "WAV", u32(0))},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRecord(c.payload)) << c.what;
}

TEST(WorkerRecord, EncodesNoMoreThanTheDecoderTakes) {
  FileRead many = everything();
  many.info.properties.assign(kMaxProperties + 1, Property{"K", {}});
  many.info.properties.front().second.assign(kMaxPropertyValues + 1, "v");
  const std::string wire = onTheWire(1, many);
  const std::optional<WorkerRecord> record = decodeRecord(std::string_view(wire).substr(4));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->read.info.properties.size(), kMaxProperties);
  EXPECT_EQ(record->read.info.properties.front().second.size(), kMaxPropertyValues);
}

TEST(WorkerRecord, AnythingButAWellFormedRecordIsRefused) {
  const std::string good = onTheWire(3, everything());
  const auto payload = [&](const std::string& frame) { return frame.substr(4); };
  std::string lyingSize = good;
  const std::uint32_t huge = kMaxRecordBytes + 1;
  std::memcpy(lyingSize.data(), &huge, sizeof huge);
  FileRead emptyError;
  emptyError.error = "";
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"cut short", payload(good).substr(0, payload(good).size() - 1)},
      {"trailing bytes", payload(good) + "x"},
      {"unknown kind", std::string("\3\0\0\0\7", 5)},
      {"unknown block", std::string("\3\0\0\0\0\x20", 6)},
      {"tag of an unrecognised file", std::string("\3\0\0\0\0\2", 6)},
      {"MP4 fields without a tag", std::string("\3\0\0\0\0\5", 6)},
      {"an error that says nothing", std::string("\3\0\0\0\1\0\0\0\0", 9)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRecord(c.payload)) << c.what;
  EXPECT_TRUE(decodeRecord(payload(good)));
  // Cut anywhere, a record is refused, not read past its end.
  for (std::size_t size = 0; size < payload(good).size(); ++size) {
    EXPECT_FALSE(decodeRecord(payload(good).substr(0, size))) << size;
  }

  RecordReader reader;
  reader.append(lyingSize.data(), lyingSize.size());
  WorkerRecord record;
  EXPECT_EQ(reader.next(record), RecordReader::Next::kMalformed);
}

}  // namespace
}  // namespace tagprobe
