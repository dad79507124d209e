#include "wire/worker_record.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "support/support.h"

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

// The first field in which A and B differ, by its name; empty when they are
// the same in every field.
std::string difference(const FileRead& a, const FileRead& b) {
  const MediaInfo& x = a.info;
  const MediaInfo& y = b.info;
  if (a.error != b.error) return "error";
  if (a.outOfMemory != b.outOfMemory) return "outOfMemory";
  if (x.recognised != y.recognised) return "recognised";
  if (x.format != y.format) return "format";
  if (x.properties != y.properties) return "properties";
  if (x.tag.has_value() != y.tag.has_value()) return "tag";
  if (x.tag) {
    const TagFields& s = *x.tag;
    const TagFields& t = *y.tag;
    if (s.title != t.title) return "tag.title";
    if (s.artist != t.artist) return "tag.artist";
    if (s.album != t.album) return "tag.album";
    if (s.year != t.year) return "tag.year";
    if (s.comment != t.comment) return "tag.comment";
    if (s.track != t.track) return "tag.track";
    if (s.genre != t.genre) return "tag.genre";
  }
  if (x.audio.has_value() != y.audio.has_value()) return "audio";
  if (x.audio) {
    const AudioFields& s = *x.audio;
    const AudioFields& t = *y.audio;
    if (s.bitrate != t.bitrate) return "audio.bitrate";
    if (s.sampleRate != t.sampleRate) return "audio.sampleRate";
    if (s.channels != t.channels) return "audio.channels";
    if (s.lengthSeconds != t.lengthSeconds) return "audio.lengthSeconds";
    if (s.lengthMs != t.lengthMs) return "audio.lengthMs";
    if (s.bitsPerSample != t.bitsPerSample) return "audio.bitsPerSample";
  }
  if (x.mp4.has_value() != y.mp4.has_value()) return "mp4";
  if (x.mp4) {
    const Mp4Fields& s = *x.mp4;
    const Mp4Fields& t = *y.mp4;
    if (s.grouping != t.grouping) return "mp4.grouping";
    if (s.composer != t.composer) return "mp4.composer";
    if (s.disk != t.disk) return "mp4.disk";
    if (s.bpm != t.bpm) return "mp4.bpm";
    if (s.cover != t.cover) return "mp4.cover";
  }
  return "";
}

void expectSame(const FileRead& a, const FileRead& b) { EXPECT_EQ(difference(a, b), ""); }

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

// A read record of index 3 with the flags HAS, the name FORMAT, then REST,
// no type from the name and no pictures.
std::string readPayload(char has, const std::string& format, const std::string& rest) {
  return u32(3) + '\0' + has + text(format) + rest + text("") + u32(0) + u32(0);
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

// Records of every shape, with texts of any bytes and numbers at their ends.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint32_t seed) : random_(seed) {}

  FileRead next() {
    FileRead read;
    switch (below(6)) {
      case 0:
        read.outOfMemory = true;
        read.error = "out of memory";
        return read;
      case 1:
        read.error = "E" + text();
        return read;
      default:
        break;
    }
    MediaInfo& info = read.info;
    info.recognised = below(5) != 0;
    if (!info.recognised) return read;
    info.format = text();
    for (std::uint32_t keys = below(5); keys > 0; --keys) {
      Property& property = info.properties.emplace_back(text(), std::vector<std::string>());
      for (std::uint32_t values = below(4); values > 0; --values) {
        property.second.push_back(text());
      }
    }
    if (below(2)) info.tag = TagFields{text(), text(), text(), u32(), text(), u32(), text()};
    if (below(2)) {
      info.audio = AudioFields{i32(), i32(), i32(), i32(), i32()};
      if (below(2)) info.audio->bitsPerSample = i32();
    }
    if (info.tag && below(2)) {
      info.mp4 = Mp4Fields{text(), text(), u32(), u32(), below(2) ? text(2000) : ""};
    }
    return read;
  }

 private:
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(random_()) % bound; }
  std::uint32_t u32() {
    switch (below(4)) {
      case 0:
        return 0;
      case 1:
        return UINT32_MAX;
      default:
        return static_cast<std::uint32_t>(random_());
    }
  }
  int i32() { return static_cast<int>(u32()); }
  std::string text(std::uint32_t longest = 12) {
    std::string bytes(below(longest + 1), '\0');
    for (char& byte : bytes) byte = static_cast<char>(below(256));
    return bytes;
  }

  std::mt19937 random_;
};

TEST(WorkerRecord, RandomRecordsComeBackEqualInEveryField) {
  RandomRecords records(20261220);
  std::mt19937 chunks(7);
  // How often each optional part was there and not, so that none is left out.
  std::vector<int> seen(16, 0);
  std::uint32_t index = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<FileRead> sent;
    std::string wire;
    for (int i = 0; i < 10; ++i) {
      sent.push_back(records.next());
      const FileRead& read = sent.back();
      const MediaInfo& info = read.info;
      const bool parts[] = {read.outOfMemory, !read.error.empty() && !read.outOfMemory,
                            info.recognised,  bool(info.tag),
                            bool(info.audio), info.audio && info.audio->bitsPerSample,
                            bool(info.mp4),   info.mp4 && !info.mp4->cover.empty()};
      for (std::size_t part = 0; part < std::size(parts); ++part) {
        ++seen[2 * part + (parts[part] ? 1 : 0)];
      }
      const std::string frame = onTheWire(index + static_cast<std::uint32_t>(i), read);
      const std::optional<WorkerRecord> direct = decodeRecord(std::string_view(frame).substr(4));
      ASSERT_TRUE(direct) << "record " << index + static_cast<std::uint32_t>(i);
      EXPECT_EQ(difference(direct->read, read), "") << "record " << direct->index;
      EXPECT_EQ(onTheWire(direct->index, direct->read), frame) << "record " << direct->index;
      wire += frame;
    }
    RecordReader reader;
    std::size_t taken = 0;
    for (std::size_t at = 0; at < wire.size();) {
      const std::size_t chunk = std::min<std::size_t>(1 + chunks() % 64, wire.size() - at);
      reader.append(wire.data() + at, chunk);
      at += chunk;
      for (WorkerRecord record; reader.next(record) == RecordReader::Next::kRecord; ++taken) {
        ASSERT_LT(taken, sent.size());
        EXPECT_EQ(record.index, index + taken);
        EXPECT_EQ(difference(record.read, sent[taken]), "") << "record " << record.index;
      }
    }
    EXPECT_EQ(taken, sent.size());
    EXPECT_FALSE(reader.midFrame());
    index += static_cast<std::uint32_t>(sent.size());
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_GT(seen[i], 0) << "shape " << i;
}

// The record's table in docs/robustness.md, row by row as "name type when".
std::vector<std::string> fieldsInTheDocs(const std::string& doc) {
  std::vector<std::string> rows;
  std::istringstream in(doc);
  bool inSection = false;
  int tableLine = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('#', 0) == 0) {
      inSection = line == "### The record";
      continue;
    }
    if (!inSection) continue;
    if (line.rfind('|', 0) != 0) {
      if (tableLine > 0) break;  // the first table alone
      continue;
    }
    // The header and the line under it name no field.
    if (++tableLine <= 2) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      std::string plain;
      for (const char c : cell) {
        if (c != '`') plain += c;
      }
      const std::size_t first = plain.find_first_not_of(' ');
      const std::size_t last = plain.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : plain.substr(first, last - first + 1));
    }
    cells.resize(3);
    rows.push_back(cells[0] + " " + cells[1] + " " + cells[2]);
  }
  return rows;
}

TEST(WorkerRecord, TheDocsListTheFieldsOfTheCodeInItsOrder) {
  std::vector<std::string> code;
  for (const RecordField& field : recordFields()) {
    code.push_back(field.name + " " + field.type + " " + field.when);
  }
  const std::vector<std::string> docs =
      fieldsInTheDocs(testing_support::readFile(TAGPROBE_SOURCE_DIR "/docs/robustness.md"));
  // Enough on both sides that a parse gone wrong cannot pass.
  for (const std::vector<std::string>* side : {&std::as_const(code), &docs}) {
    ASSERT_GT(side->size(), 20U);
    EXPECT_EQ(side->front(), "index u32 always");
    EXPECT_EQ(side->back(), "mp4.cover text, last mp4");
  }
  const auto joined = [](const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
  };
  EXPECT_EQ(joined(docs), joined(code));
}

// The fuzzer's seeds are records of today's format: a change of the format
// that leaves them behind would leave the fuzzer starting from nothing.
TEST(WorkerRecord, TheFuzzersSeedsAreRecordsOfThisFormat) {
  const std::string folder = TAGPROBE_SOURCE_DIR "/fuzz/corpus/record";
  DIR* dir = ::opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  EXPECT_GE(names.size(), 5U);
  for (const std::string& name : names) {
    EXPECT_TRUE(decodeRecord(testing_support::readFile(folder + "/" + name))) << name;
  }
}

// What a run's reader does not read is not taken from it either: a text
// run's reader that sends a property map, chapters or pictures anyway, or a
// JSON run's that sends a picture's bytes, is refused before they are built.
TEST(WorkerRecord, ARecordHoldsNothingItsRunDoesNotRead) {
  FileRead plain;
  plain.info.recognised = true;
  plain.info.format = "MPEG";
  FileRead withProperties = plain;
  withProperties.info.properties = {{"TITLE", {"x"}}};
  FileRead withChapters = plain;
  withChapters.info.chapters = std::vector<Chapter>{{0, 1, "c"}};
  FileRead withPictures = plain;
  Picture picture;
  picture.sha256 = std::string(64, '0');
  withPictures.info.pictures = {picture};
  FileRead withPictureBytes = plain;
  picture.size = 1;
  picture.data = "x";
  withPictureBytes.info.pictures = {picture};
  FileRead withPicturesLeftOut = plain;
  withPicturesLeftOut.info.picturesLeftOut = 1;
  const struct {
    const char* what;
    const FileRead& read;
    bool inText;
    bool inJson;
  } cases[] = {
      {"plain", plain, true, true},
      {"a property map", withProperties, false, true},
      {"chapters", withChapters, false, true},
      {"pictures", withPictures, false, true},
      {"a picture's bytes", withPictureBytes, false, false},
      {"pictures only counted", withPicturesLeftOut, false, true},
  };
  for (const auto& c : cases) {
    bool coverFollows = false;
    const std::string frame = encodeRecord(1, c.read, coverFollows);
    const std::string_view payload = std::string_view(frame).substr(4);
    EXPECT_TRUE(decodeRecord(payload, ReadDepth::kPictures)) << c.what;
    EXPECT_EQ(decodeRecord(payload, ReadDepth::kEverything).has_value(), c.inJson) << c.what;
    EXPECT_EQ(decodeRecord(payload, ReadDepth::kReport).has_value(), c.inText) << c.what;
    RecordReader reader(ReadDepth::kReport);
    reader.append(frame.data(), frame.size());
    WorkerRecord record;
    EXPECT_EQ(reader.next(record) == RecordReader::Next::kRecord, c.inText) << c.what;
  }
}

}  // namespace
}  // namespace tagprobe
