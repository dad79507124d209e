/*
 * Checks the record that carries one file's reading over a channel. encodeRecord() makes a frame
 * of a four-byte length and a payload, decodeRecord() reads one payload, and RecordReader takes
 * frames out of a stream cut anywhere. Some tests send a FileRead through and let difference()
 * name the first field that changed; others lay out a payload by hand with Bytes and readPayload()
 * and damage one thing in it. The rest hold the limits on lists, texts and memory, and compare the
 * code with the docs and the fuzzer's seeds.
 */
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

// A reading with a tag, audio and MP4 fields whose values sit at awkward places: the largest
// 32-bit year, negative numbers, texts with a NUL or a byte that is not UTF-8, a property without
// values and one with an empty key. It has no chapters and no pictures; tests that need them add
// their own.
FileRead everything() {
  FileRead read;
  MediaInfo& info = read.info;
  info.recognised = true;
  info.format = "Ogg Vorbis";
  info.properties = {{"ARTIST", {"A", std::string("\0\xff", 2)}}, {"EMPTY", {}}, {"", {""}}};
  info.tag = TagFields{"T\n\"", "Ar", "Al", 4294967295U, "C", 7, "G"};
  info.audio =
      AudioFields{-1, 44100, 2, -75, -75123, 24, "ALAC", AudioFields::kYes, AudioFields::kVariable};
  info.mp4 = Mp4Fields{"Gr", "Co", 65535, 128, std::string("\0png\xff", 5)};
  return read;
}

// What a channel carries for READ: the frame, and the cover after it.
std::string onTheWire(FileId file, const FileRead& read) {
  // When coverFollows is set, the frame returned stops after the cover's length, and its bytes
  // must come straight behind it. Without them the payload would end too early.
  bool coverFollows = false;
  std::string bytes = encodeRecord(file, read, coverFollows);
  if (coverFollows) bytes += read.info.mp4->cover;
  return bytes;
}

// Drops the frame's four-byte length, which decodeRecord() does not take. A cover joined on by
// onTheWire() stays, as the payload's last text.
std::string payloadOf(const std::string& frame) { return frame.substr(4); }

// The first field in which A and B differ, by its name; empty when they are
// the same in every field.
std::string difference(const FileRead& a, const FileRead& b) {
  // A field that is not compared here can be lost on the way without a test failing, so a new
  // field of the record needs its line too. Presence is compared before an optional part is
  // opened, and sizes before lists are walked, so that neither side is read where it has nothing.
  const MediaInfo& x = a.info;
  const MediaInfo& y = b.info;
  if (a.error != b.error) return "error";
  if (a.outOfMemory != b.outOfMemory) return "outOfMemory";
  if (x.recognised != y.recognised) return "recognised";
  if (x.format != y.format) return "format";
  if (x.properties != y.properties) return "properties";
  if (x.nameSays != y.nameSays) return "nameSays";
  if (x.picturesLeftOut != y.picturesLeftOut) return "picturesLeftOut";
  if (x.chapters.has_value() != y.chapters.has_value()) return "chapters";
  if (x.chapters) {
    if (x.chapters->size() != y.chapters->size()) return "chapters";
    for (std::size_t i = 0; i < x.chapters->size(); ++i) {
      const Chapter& s = (*x.chapters)[i];
      const Chapter& t = (*y.chapters)[i];
      if (s.startMs != t.startMs) return "chapters[].startMs";
      if (s.endMs != t.endMs) return "chapters[].endMs";
      if (s.title != t.title) return "chapters[].title";
    }
  }
  if (x.pictures.size() != y.pictures.size()) return "pictures";
  for (std::size_t i = 0; i < x.pictures.size(); ++i) {
    const Picture& s = x.pictures[i];
    const Picture& t = y.pictures[i];
    if (s.type != t.type) return "pictures[].type";
    if (s.mime != t.mime) return "pictures[].mime";
    if (s.description != t.description) return "pictures[].description";
    if (s.size != t.size) return "pictures[].size";
    if (s.sha256 != t.sha256) return "pictures[].sha256";
    if (s.data != t.data) return "pictures[].data";
  }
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
    if (s.codec != t.codec) return "audio.codec";
    if (s.lossless != t.lossless) return "audio.lossless";
    if (s.bitrateMode != t.bitrateMode) return "audio.bitrateMode";
  }
  if (x.notAudio != y.notAudio) return "notAudio";
  if (x.warnings != y.warnings) return "warnings";
  if (x.check.state != y.check.state) return "check.state";
  if (x.check.says != y.check.says) return "check.says";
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

TEST(WorkerRecord, EveryKindOfRecordArrivesAsItWasSentWhateverTheChunks) {
  FileRead failed;
  failed.error = "No such file or directory";
  FileRead outOfMemory;
  outOfMemory.outOfMemory = true;
  // The record of a reader out of memory carries no text, and the decoder fills in this one; the
  // sent reading needs the same words to compare equal.
  outOfMemory.error = "out of memory";
  FileRead unrecognised;
  FileRead noCover = everything();
  noCover.info.mp4->cover.clear();
  FileRead noWidth = everything();
  noWidth.info.audio->bitsPerSample.reset();
  noWidth.info.properties.clear();
  const FileRead records[] = {everything(), failed, outOfMemory, unrecognised, noCover, noWidth};
  std::string wire;
  // The shift puts the file numbers past 32 bits: the third record is file 2 << 33, or
  // 17179869184. A number cut to its low half would come back as 0.
  for (std::uint64_t i = 0; i < std::size(records); ++i) {
    wire += onTheWire(FileId{i << 33}, records[i]);
  }
  // One byte at a time splits every length and number, seven puts the cuts at changing places, and
  // the whole wire at once leaves six records to one append().
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, wire.size()}) {
    RecordReader reader;
    std::uint64_t next = 0;
    for (std::size_t at = 0; at < wire.size(); at += chunk) {
      reader.append(wire.data() + at, std::min(chunk, wire.size() - at));
      WorkerRecord record;
      // One chunk may finish several records or none, so next() is asked until it has no more
      // before further bytes are appended.
      for (RecordReader::Next taken;
           (taken = reader.next(record)) == RecordReader::Next::kRecord;) {
        EXPECT_EQ(record.file, FileId{next << 33});
        EXPECT_EQ(difference(record.read, records[next]), "");
        ++next;
      }
    }
    EXPECT_EQ(next, std::size(records)) << chunk;
    // Nothing may be left over: a record that took too few bytes would leave the reader inside a
    // frame.
    EXPECT_FALSE(reader.midFrame());
  }
}

// A payload as the docs lay it out, built field by field.
class Bytes {
 public:
  // Numbers are appended as they lie in memory, without padding between them, so the bytes are in
  // the machine's own order.
  Bytes& u32(std::uint32_t value) { return raw(&value, sizeof value); }
  Bytes& u64(std::uint64_t value) { return raw(&value, sizeof value); }
  // A length in four bytes and then the bytes themselves; an empty text is therefore four zero
  // bytes.
  Bytes& text(const std::string& value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_ += value;
    return *this;
  }
  // Appends bytes as they are, without a length, for parts already laid out or spoiled on purpose.
  Bytes& add(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  const std::string& str() const { return bytes_; }

 private:
  Bytes& raw(const void* value, std::size_t size) {
    bytes_.append(static_cast<const char*>(value), size);
    return *this;
  }
  std::string bytes_;
};

// The presence bits, as the docs give them.
enum : std::uint32_t {
  kRecognised = 1,
  kTag = 2,
  // Taken only together with kTag; the refusals below hold this.
  kMp4 = 4,
  kAudio = 8,
  // Says that the audio's bitsPerSample is there, so it is refused without kAudio.
  kWidth = 16,
  kChapters = 32,
  kOutOfMemory = 64
};

// A read record of file 3 with the presence bits HAS and the name FORMAT:
// no error, the PROPERTIES and CHAPTERS given (raw bytes), NAME_SAYS, no
// pictures, then TAIL (the tag and the audio the bits name), then no reason
// it is no audio, no warnings and no check.
std::string readPayload(std::uint32_t has, const std::string& format, const std::string& properties,
                        const std::string& chapters = "", const std::string& nameSays = "",
                        const std::string& tail = "") {
  // Other tests overwrite fields by their offset here. The presence bits are at 0, the file at 4
  // and the length of the reason at 12. With a four-letter format and no properties, chapters or
  // tail, the format's text ends at 24, the pictures' count is at 32, and the state of the check
  // is at 48, in a payload of 56 bytes.
  return Bytes()
      .u32(has)
      .u64(3)
      .text("")
      .text(format)
      .add(properties)
      .add(chapters)
      .text(nameSays)
      .u32(0)
      .u32(0)
      .add(tail)
      .text("")
      .u32(0)
      .u32(0)
      .text("")
      .str();
}

// Even an empty map has its count on the wire, so these are four zero bytes and not an empty
// string.
std::string noProperties() { return Bytes().u32(0).str(); }

// The layout, field for field: the docs' order, which every decoder walks.
TEST(WorkerRecord, IsLaidOutAsTheDocsSay) {
  // Each field that can be mixed up with a neighbour gets its own value where that is possible,
  // and each optional part is present, so a swapped, missing or doubled field changes the bytes.
  FileRead read;
  MediaInfo& info = read.info;
  info.recognised = true;
  info.format = "MP4";
  info.properties = {{"K", {"v", "w"}}};
  info.chapters = std::vector<Chapter>{{1, 2, "c"}};
  info.nameSays = "MPEG";
  Picture picture;
  picture.type = 3;
  picture.mime = "m";
  picture.description = "d";
  picture.size = 1;
  picture.sha256 = std::string(64, 'f');
  picture.data = "x";
  info.pictures = {picture};
  info.picturesLeftOut = 9;
  info.tag = TagFields{"t", "a", "l", 2000, "c", 4, "g"};
  info.audio =
      AudioFields{128, 44100, 2, 3, 3100, 16, "ALAC", AudioFields::kYes, AudioFields::kVariable};
  info.warnings = {"w1", "w2"};
  info.check = {StreamCheck::kFailed, "cut"};
  info.mp4 = Mp4Fields{"gr", "co", 1, 120, "COVER"};
  // The file's number has eight different bytes, which shows a wrong width or order at once.
  // Chapter times take eight bytes each, the other numbers four. The lone 2s are enumerators:
  // kYes, kVariable and kFailed go out as their values.
  const std::string expected = Bytes()
                                   .u32(kRecognised | kTag | kMp4 | kAudio | kWidth | kChapters)
                                   .u64(0x0102030405060708)
                                   .text("")
                                   .text("MP4")
                                   .u32(1)
                                   .text("K")
                                   .u32(2)
                                   .text("v")
                                   .text("w")
                                   .u32(1)
                                   .u64(1)
                                   .u64(2)
                                   .text("c")
                                   .text("MPEG")
                                   .u32(1)
                                   .u32(3)
                                   .text("m")
                                   .text("d")
                                   .u32(1)
                                   .text(std::string(64, 'f'))
                                   .text("x")
                                   .u32(9)
                                   .text("t")
                                   .text("a")
                                   .text("l")
                                   .u32(2000)
                                   .text("c")
                                   .u32(4)
                                   .text("g")
                                   .u32(128)
                                   .u32(44100)
                                   .u32(2)
                                   .u32(3)
                                   .u32(3100)
                                   .u32(16)
                                   .text("ALAC")
                                   .u32(2)
                                   .u32(2)
                                   .text("")
                                   .u32(2)
                                   .text("w1")
                                   .text("w2")
                                   .u32(2)
                                   .text("cut")
                                   .text("gr")
                                   .text("co")
                                   .u32(1)
                                   .u32(120)
                                   .text("COVER")
                                   .str();
  EXPECT_EQ(payloadOf(onTheWire(FileId{0x0102030405060708}, read)), expected);
  FileRead failed;
  failed.error = "why";
  // The reason is put in first, at byte 12, and makes the payload longer; the file's number at
  // byte 4 lies before it and keeps its size, so its offset still holds.
  EXPECT_EQ(payloadOf(onTheWire(FileId{5}, failed)), readPayload(0, "", noProperties())
                                                         .replace(12, 4, Bytes().text("why").str())
                                                         .replace(4, 8, Bytes().u64(5).str()));
}

TEST(WorkerRecord, PropertiesAreTakenOnlyWhenTheirCountsAddUp) {
  const std::string oneValue = Bytes().text("TITLE").u32(1).text("x").str();
  // The well-formed payloads come first: they show that the frame around the properties is right,
  // so that the refusals below are about the properties.
  EXPECT_TRUE(decodeRecord(readPayload(kRecognised, "MPEG", Bytes().u32(1).add(oneValue).str())));
  EXPECT_TRUE(decodeRecord(readPayload(kRecognised, "MPEG", noProperties())));
  // The counts past a bound come with all their bytes, so that a lack of bytes is not what refuses
  // them: an empty property is 8 zero bytes, a key length and a value count, and an empty value 4.
  // Where a count or a length claims too much, it eats into the fields behind. The value said to
  // be 9 bytes long takes its x and 8 of the 28 bytes that follow, and the record then ends too
  // early.
  const struct {
    const char* what;
    std::string properties;
  } cases[] = {
      {"more properties than bytes", Bytes().u32(2).add(oneValue).str()},
      {"a property count no payload could hold", Bytes().u32(0xffffffffU).str()},
      {"more properties than kept",
       Bytes().u32(kMaxProperties + 1).add(std::string(8 * (kMaxProperties + 1), '\0')).str()},
      {"more values than bytes", Bytes().u32(1).text("T").u32(2).text("x").str()},
      {"a value count no payload could hold", Bytes().u32(1).text("T").u32(0xffffffffU).str()},
      {"more values than kept", Bytes()
                                    .u32(1)
                                    .text("T")
                                    .u32(kMaxPropertyValues + 1)
                                    .add(std::string(4 * (kMaxPropertyValues + 1), '\0'))
                                    .str()},
      {"a value longer than the bytes", Bytes().u32(1).text("T").u32(1).u32(9).add("x").str()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decodeRecord(readPayload(kRecognised, "MPEG", c.properties))) << c.what;
  }
}

TEST(WorkerRecord, ChaptersAreTakenOnlyWhenTheyAddUp) {
  // A chapter is two 8-byte times and a title, so one with an empty title takes 20 bytes, the size
  // used below to back a count past the bound.
  const std::string oneChapter = Bytes().u32(1).u64(0).u64(0).text("t").str();
  EXPECT_TRUE(
      decodeRecord(readPayload(kRecognised | kChapters, "MP4", noProperties(), oneChapter)));
  // The missing bytes are not at the payload's end but are taken from the fields behind: a chapter
  // with 12 bytes of times uses 8 more for its last half and its title's length, and the closing
  // fields then run short.
  const struct {
    const char* what;
    std::string chapters;
  } cases[] = {
      {"more chapters than bytes", Bytes().u32(2).u64(0).u64(0).text("t").str()},
      {"more chapters than kept",
       Bytes().u32(kMaxChapters + 1).add(std::string(20 * (kMaxChapters + 1), '\0')).str()},
      {"a chapter cut in its times", Bytes().u32(1).add(std::string(12, '\0')).str()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(
        decodeRecord(readPayload(kRecognised | kChapters, "MP4", noProperties(), c.chapters)))
        << c.what;
  }
}

TEST(WorkerRecord, AnythingButAWellFormedRecordIsRefused) {
  // The reading with the most optional blocks is the one cut at each length below, so that the
  // cuts fall within the tag, the audio and the MP4 fields.
  const std::string good = payloadOf(onTheWire(FileId{3}, everything()));
  const std::string unrecognised = readPayload(0, "", noProperties());
  EXPECT_TRUE(decodeRecord(unrecognised));
  // Each payload breaks one rule. A change at byte 12 turns the empty reason into one of a single
  // letter; a change at byte 48 sets the state of the check, where 2 is a failure, which needs a
  // text, and 9 is no state. The bit 128 is the next above those in use.
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "x"},
      {"an unknown presence bit", readPayload(128, "", noProperties())},
      {"a bit for a block that is not there",
       readPayload(kRecognised | kWidth, "WAV", noProperties())},
      {"a tag of an unrecognised file", readPayload(kTag, "", noProperties())},
      {"MP4 fields without a tag", readPayload(kRecognised | kMp4, "MP4", noProperties())},
      {"the format of an unrecognised file", readPayload(0, "MPEG", noProperties())},
      {"properties of an unrecognised file",
       readPayload(0, "", Bytes().u32(1).text("K").u32(0).str())},
      {"chapters of an unrecognised file",
       readPayload(kChapters, "", noProperties(), Bytes().u32(0).str())},
      {"a name's type of an unrecognised file", readPayload(0, "", noProperties(), "", "MPEG")},
      {"an error with a file read",
       readPayload(kRecognised, "MPEG", noProperties()).replace(12, 4, Bytes().text("e").str())},
      {"out of memory with a reason",
       readPayload(kOutOfMemory, "", noProperties()).replace(12, 4, Bytes().text("e").str())},
      {"out of memory with a file read",
       readPayload(kOutOfMemory | kRecognised, "", noProperties())},
      {"a check that failed without saying how",
       readPayload(kRecognised, "MPEG", noProperties()).replace(48, 4, Bytes().u32(2).str())},
      {"a check of an unknown state",
       readPayload(kRecognised, "MPEG", noProperties()).replace(48, 4, Bytes().u32(9).str())},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRecord(c.payload)) << c.what;
  EXPECT_TRUE(decodeRecord(good));
  // Cut anywhere, a record is refused, not read past its end.
  for (std::size_t size = 0; size < good.size(); ++size) {
    // The loop starts at no bytes at all and stops one short of the whole record, which was
    // accepted just above.
    EXPECT_FALSE(decodeRecord(good.substr(0, size))) << size;
  }
  // Only the length in front is changed; the payload behind it is the good one. The reader must
  // answer by the length alone, and with kMalformed: kIncomplete would have it go on waiting for
  // more bytes than a record may have.
  std::string lyingSize = onTheWire(FileId{3}, everything());
  const std::uint32_t huge = kMaxRecordBytes + 1;
  std::memcpy(lyingSize.data(), &huge, sizeof huge);
  RecordReader reader;
  reader.append(lyingSize.data(), lyingSize.size());
  WorkerRecord record;
  EXPECT_EQ(reader.next(record), RecordReader::Next::kMalformed);
}

// What a taken-over reader writes as a reason, a type or a type its file's
// name gave is refused unless it is plain text within its bound: it could
// otherwise end a line of the log and forge another.
TEST(WorkerRecord, AReasonOrATypeNameThatIsNotPlainIsRefused) {
  const std::string forged = "damaged\ntagprobe: \"other.mp3\": the metadata library crashed";
  const auto withReason = [](const std::string& reason) {
    // The reason's empty text is the four bytes at 12; they are replaced by the new length and the
    // reason.
    return readPayload(0, "", noProperties()).replace(12, 4, Bytes().text(reason).str());
  };
  // A backslash is plain, and a reason of just the longest length is still taken, so the bound
  // itself is inclusive.
  EXPECT_TRUE(decodeRecord(withReason("it is damaged \\ at byte 7")));
  EXPECT_TRUE(decodeRecord(withReason(std::string(kMostRecordReason, 'r'))));
  // The rules are shared by the reason, the format and the type the name gave. The C1 case is
  // written as two literals because a hexadecimal escape would otherwise take in the 2 that
  // follows it.
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"a reason with a line of its own", withReason(forged)},
      {"a reason with an escape", withReason("bad\x1b[2J")},
      {"a reason with DEL", withReason("bad\x7f")},
      {"a reason with a C1 control", withReason("bad\xc2\x9b"
                                                "2J")},
      {"a reason of bytes that are not UTF-8", withReason("bad\xff")},
      {"a reason that reorders text", withReason("bad\xe2\x80\xae")},
      {"a reason past its bound", withReason(std::string(kMostRecordReason + 1, 'r'))},
      {"a format with a line break", readPayload(kRecognised, "MP\n4", noProperties())},
      {"a format past its bound",
       readPayload(kRecognised, std::string(kMostTypeName + 1, 'F'), noProperties())},
      {"a name's type with a carriage return",
       readPayload(kRecognised, "FLAC", noProperties(), "", "MPEG\r")},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRecord(c.payload)) << c.what;
  // A reader of the tool's own that holds such a text sends it escaped, and
  // so within the rules: its file still gets its reason.
  FileRead read;
  // The line break goes out as a backslash and an n, which is plain text, while the quotation
  // marks stay as they are.
  read.error = forged;
  const std::optional<WorkerRecord> sent = decodeRecord(payloadOf(onTheWire(FileId{1}, read)));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->read.error, "damaged\\ntagprobe: \"other.mp3\": the metadata library crashed");
}

TEST(WorkerRecord, EncodesNoMoreThanTheDecoderTakes) {
  FileRead many = everything();
  // Each list is one item past its own bound, and the first property has one value too many as
  // well. The encoder must cut each of them, since the decoder refuses a whole record for a single
  // item in excess.
  many.info.properties.assign(kMaxProperties + 1, Property{"K", {}});
  many.info.properties.front().second.assign(kMaxPropertyValues + 1, "v");
  many.info.chapters.emplace(kMaxChapters + 1, Chapter{1, 2, "t"});
  const std::optional<WorkerRecord> record = decodeRecord(payloadOf(onTheWire(FileId{1}, many)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->read.info.properties.size(), kMaxProperties);
  EXPECT_EQ(record->read.info.properties.front().second.size(), kMaxPropertyValues);
  EXPECT_EQ(record->read.info.chapters->size(), kMaxChapters);
}

// However each list keeps to its own bound, a record's lists together hold
// no more items than the record's budget: a record of millions of empty
// values, a few bytes each on the wire, is refused before they are built,
// and a reader of the tool's own sends no more than the budget.
TEST(WorkerRecord, AllItsListsTogetherHoldNoMoreItemsThanItsBudget) {
  // The division rounds down, so one more full list is needed to pass the budget: for any budget B
  // and list size V, (B / V + 1) * V is more than B. Each list stays at its own bound, so that
  // only the total is too large.
  const std::size_t keys = kMostRecordItems / kMaxPropertyValues + 1;
  Bytes many;
  many.u32(static_cast<std::uint32_t>(keys));
  for (std::size_t k = 0; k < keys; ++k) {
    // Four zero bytes are one empty value, so each property is honest about its bytes and still
    // costs far more once built.
    many.text("K").u32(kMaxPropertyValues).add(std::string(4 * kMaxPropertyValues, '\0'));
  }
  EXPECT_FALSE(decodeRecord(readPayload(kRecognised, "FLAC", many.str()), ReadDepth::kEverything));
  FileRead read = everything();
  read.info.properties.assign(keys, Property{"K", std::vector<std::string>(kMaxPropertyValues)});
  const std::optional<WorkerRecord> sent = decodeRecord(payloadOf(onTheWire(FileId{1}, read)));
  ASSERT_TRUE(sent);
  // A property counts as one item and each of its values as another. The reading has no chapters,
  // pictures or warnings to add, and the encoder is expected to fill the budget exactly, not just
  // to stay below it.
  std::size_t items = sent->read.info.properties.size();
  for (const Property& property : sent->read.info.properties) items += property.second.size();
  EXPECT_EQ(items, kMostRecordItems);
}

// What a record holds in memory counts every text and every item of it, so
// that the bound on records waiting holds whatever they are made of.
TEST(WorkerRecord, WhatItHoldsCountsEveryTextAndItem) {
  FileRead small;
  FileRead read = everything();
  read.info.tag->title.assign(100000, 't');
  read.info.chapters = std::vector<Chapter>(1000, Chapter{1, 2, std::string(100, 'c')});
  read.info.properties.assign(1000, Property{std::string(50, 'k'), {std::string(50, 'v')}});
  const std::size_t held = heldBytes(read);
  // The lower bound adds up the texts and the items: 100 bytes and a Chapter for each chapter, and
  // 50 of key, 50 of value and a Property for each property. The string object of each value is
  // not in it.
  EXPECT_GE(held, 100000U + 1000 * (100 + sizeof(Chapter)) + 1000 * (100 + sizeof(Property)));
  // The upper bound allows for those string objects and for spare room, but at most about twice
  // the whole, so that the figure cannot be met by counting far too much.
  EXPECT_LT(held, 2 * (100000U + 1000 * (100 + sizeof(Chapter)) + 1000 * (200 + sizeof(Property))));
  // A reading without texts or lists still counts the object itself.
  EXPECT_EQ(heldBytes(small), sizeof(FileRead));
}

// A frame still in progress counts what it may decode to, not only its
// bytes: a record of empty values decodes to eight times its size, and the
// bound on what waits must have counted that before the last byte comes.
// Once taken, the frame's room is given back.
TEST(WorkerRecord, AFrameInProgressCountsWhatItMayDecodeTo) {
  for (const std::size_t values : {std::size_t{1000}, kMaxPropertyValues}) {
    // An empty value is 4 bytes on the wire but a whole std::string in memory, commonly 32 bytes,
    // which is where the growth comes from.
    FileRead read = everything();
    read.info.properties.assign(3, Property{"K", std::vector<std::string>(values)});
    const std::string wire = onTheWire(FileId{1}, read);
    RecordReader reader;
    // All but the last byte: the reader cannot decode yet, so its figure has to be an estimate
    // made from the unfinished frame.
    reader.append(wire.data(), wire.size() - 1);
    WorkerRecord record;
    ASSERT_EQ(reader.next(record), RecordReader::Next::kIncomplete);
    const std::size_t counted = reader.heldBytes();
    reader.append(wire.data() + wire.size() - 1, 1);
    ASSERT_EQ(reader.next(record), RecordReader::Next::kRecord);
    // The estimate may be too high but not too low; otherwise a record could grow past the bound
    // on completion. The factor of 6 below shows that the case is a hard one, with some room left
    // for the fields that do not grow.
    EXPECT_GE(counted, heldBytes(record.read)) << values;
    EXPECT_GE(heldBytes(record.read), 6 * wire.size()) << values;
    // After the record is taken, the reader may keep at most 1 MiB, whatever the size of the frame
    // was.
    EXPECT_LE(reader.heldBytes(), 1U << 20) << values;
  }
}

// The first picture carries its bytes. The second has only its description, digest and size, here
// 2147483648, which a signed 32-bit number could not hold. A size without bytes is allowed; bytes
// that differ from the size are not.
FileRead withPictures() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "FLAC";
  Picture carried;
  carried.type = 3;
  carried.mime = "image/png";
  carried.description = std::string("d\0\xff", 3);
  carried.data = std::string("\x89PNG\0", 5);
  carried.size = 5;
  carried.sha256 = std::string(64, 'a');
  Picture leftOut = carried;
  leftOut.type = kNoPictureType;
  leftOut.data.clear();
  leftOut.size = 1U << 31;
  read.info.pictures = {carried, leftOut};
  read.info.picturesLeftOut = 7;
  return read;
}

TEST(WorkerRecord, PicturesOutsideTheBoundsAreRefused) {
  EXPECT_TRUE(decodeRecord(payloadOf(onTheWire(FileId{2}, withPictures()))));
  const struct {
    const char* what;
    // Each case spoils its own fresh copy of a reading that has just been accepted, so the change
    // made is the reason for the refusal. Types from -1 to 255 are taken, as the random records
    // send them; 256 and -2 are the first outside on either side.
    void (*spoil)(FileRead&);
  } cases[] = {
      {"a short digest", [](FileRead& r) { r.info.pictures[0].sha256.pop_back(); }},
      {"bytes that are not the size", [](FileRead& r) { r.info.pictures[0].data += "x"; }},
      {"a type past a byte", [](FileRead& r) { r.info.pictures[0].type = 256; }},
      {"a negative type", [](FileRead& r) { r.info.pictures[0].type = -2; }},
      {"pictures of an unrecognised file",
       [](FileRead& r) {
         // The format is cleared too, because a format without a recognised file is refused by
         // itself and would hide what is tested.
         r.info.recognised = false;
         r.info.format.clear();
       }},
  };
  for (const auto& c : cases) {
    FileRead read = withPictures();
    c.spoil(read);
    EXPECT_FALSE(decodeRecord(payloadOf(onTheWire(FileId{2}, read)))) << c.what;
  }
  // A description past its bound, as no reader of the tool's own sends it.
  const std::string picture = Bytes()
                                  .u32(1)
                                  .u32(3)
                                  .text("")
                                  .text(std::string(kMaxPictureText + 1, 'd'))
                                  .u32(0)
                                  .text(std::string(64, '0'))
                                  .text("")
                                  .str();
  // The pictures' count comes before their count left out and the last four
  // fields (no reason it is no audio, no warnings, no check).
  constexpr std::size_t kPicturesFromTheEnd = 8 + 16;
  // The payload is 56 bytes long, so the place 24 from its end is byte 32, the count of pictures.
  // The four zero bytes there give way to a count of one and the picture.
  std::string payload = readPayload(kRecognised, "FLAC", noProperties());
  payload.replace(payload.size() - kPicturesFromTheEnd, 4, picture);
  EXPECT_FALSE(decodeRecord(payload));
  payload = readPayload(kRecognised, "FLAC", noProperties());
  std::string fine = picture;
  // The description starts at byte 12 of the picture, after the count, the type and the empty MIME
  // type. Making it a single letter and seeing the record accepted shows that its length was the
  // only thing wrong.
  fine.replace(12, 4 + kMaxPictureText + 1, Bytes().text("d").str());
  payload.replace(payload.size() - kPicturesFromTheEnd, 4, fine);
  EXPECT_TRUE(decodeRecord(payload));
}

// Records of every shape, with texts of any bytes where a file's own text
// goes, plain texts where the rules want them, and numbers at their ends.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint32_t seed) : random_(seed) {}

  // Makes only readings that the decoder must accept and give back unchanged, so it keeps the
  // rules between fields: nothing beside an error or an unrecognised file, MP4 fields only with a
  // tag, and a text for a failed check. Of six records, one is out of memory and one an error on
  // average.
  FileRead next() {
    FileRead read;
    switch (below(6)) {
      case 0:
        read.outOfMemory = true;
        // Has to be this text: it is not sent, and the decoder puts it back.
        read.error = "out of memory";
        return read;
      case 1:
        read.error = "E" + plain();
        return read;
      default:
        break;
    }
    MediaInfo& info = read.info;
    info.recognised = below(5) != 0;
    // One in five of the others is unrecognised and ends here, since a format, properties,
    // chapters or pictures would get the record refused.
    if (!info.recognised) return read;
    info.format = plain();
    if (below(2)) info.nameSays = plain();
    for (std::uint32_t keys = below(5); keys > 0; --keys) {
      Property& property = info.properties.emplace_back(text(), std::vector<std::string>());
      for (std::uint32_t values = below(4); values > 0; --values) {
        property.second.push_back(text());
      }
    }
    if (below(2)) {
      info.chapters.emplace();
      for (std::uint32_t n = below(4); n > 0; --n) {
        info.chapters->push_back(
            {static_cast<std::int64_t>(u64()), static_cast<std::int64_t>(u64()), text()});
      }
    }
    for (std::uint32_t n = below(3); n > 0; --n) {
      Picture picture;
      // Gives -1 to 255, the whole range a type may have.
      picture.type = static_cast<int>(below(257)) - 1;
      picture.mime = text();
      picture.description = text();
      picture.data = below(2) ? text(40) : "";
      // Only a picture without bytes may state any size. text(40) can come out empty too, so the
      // test is on the data and not on the choice above.
      picture.size = picture.data.empty() && below(2)
                         ? u32()
                         : static_cast<std::uint32_t>(picture.data.size());
      // One hexadecimal digit 64 times over has the length a digest needs.
      picture.sha256 = std::string(64, "0123456789abcdef"[below(16)]);
      info.pictures.push_back(picture);
    }
    if (below(3) == 0) info.picturesLeftOut = u32();
    if (below(2)) info.tag = TagFields{text(), text(), text(), u32(), text(), u32(), text()};
    if (below(2)) {
      info.audio =
          AudioFields{i32(), i32(), i32(), i32(), i32(), std::nullopt, plain(), below(3), below(3)};
      if (below(2)) info.audio->bitsPerSample = i32();
    }
    if (below(2)) info.notAudio = plain();
    for (std::uint32_t n = below(3); n > 0; --n) info.warnings.push_back(plain());
    info.check.state = below(4);
    // A failure without a text is refused, and so each state from kFailed on gets one.
    if (info.check.state >= StreamCheck::kFailed) info.check.says = plain() + "x";
    if (info.tag && below(2)) {
      // The cover is empty in more than half of the cases, so that MP4 fields are sent with and
      // without bytes behind the frame.
      info.mp4 = Mp4Fields{text(), text(), u32(), u32(), below(2) ? text(2000) : ""};
    }
    return read;
  }

 private:
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(random_()) % bound; }
  // A quarter of the numbers are 0 and a quarter the largest, ends that an even draw would hardly
  // ever hit. Through i32() the largest becomes -1.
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
  std::uint64_t u64() { return (std::uint64_t{u32()} << 32) | u32(); }
  int i32() { return static_cast<int>(u32()); }
  // The length runs from 0 to longest, both included, and the bytes are of any value, also NUL and
  // bytes that are no UTF-8.
  std::string text(std::uint32_t longest = 12) {
    std::string bytes(below(longest + 1), '\0');
    for (char& byte : bytes) byte = static_cast<char>(below(256));
    return bytes;
  }
  // From 1 to 12 characters between the space and the tilde, codes 32 to 126, so that nothing
  // needs an escape and the text is not empty.
  std::string plain() {
    std::string letters(below(12) + 1, 'a');
    for (char& letter : letters) letter = static_cast<char>(' ' + below(95));
    return letters;
  }

  std::mt19937 random_;
};

TEST(WorkerRecord, RandomRecordsComeBackEqualInEveryField) {
  // The seeds are fixed, so a failure comes back on the next run with the same record number.
  RandomRecords records(20261220);
  std::mt19937 chunks(7);
  // How often each optional part was there and not, so that none is left out.
  std::vector<int> seen(24, 0);
  std::uint64_t next = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<FileRead> sent;
    std::vector<FileId> files;
    std::string wire;
    for (int i = 0; i < 10; ++i) {
      sent.push_back(records.next());
      // The multiplier is odd, so each count gives a different file number, spread over all 64
      // bits.
      files.push_back(FileId{next++ * 0x9e3779b97f4a7c15ULL});
      const FileRead& read = sent.back();
      const MediaInfo& info = read.info;
      // Twelve parts, each counted as absent or present, fill the 24 places of seen: part 3, the
      // tag, uses 6 when it is missing and 7 when it is there. A part added here needs two more
      // places.
      const bool parts[] = {read.outOfMemory,       !read.error.empty() && !read.outOfMemory,
                            info.recognised,        bool(info.tag),
                            bool(info.audio),       info.audio && info.audio->bitsPerSample,
                            bool(info.mp4),         info.mp4 && !info.mp4->cover.empty(),
                            bool(info.chapters),    !info.pictures.empty(),
                            !info.nameSays.empty(), info.picturesLeftOut != 0};
      for (std::size_t part = 0; part < std::size(parts); ++part) {
        ++seen[2 * part + (parts[part] ? 1 : 0)];
      }
      const std::string frame = onTheWire(files.back(), read);
      const std::optional<WorkerRecord> direct = decodeRecord(payloadOf(frame));
      ASSERT_TRUE(direct) << "record " << next;
      EXPECT_EQ(direct->file, files.back());
      EXPECT_EQ(difference(direct->read, read), "") << "record " << next;
      // Encoding the decoded record again must give the same bytes, which also catches a change
      // that difference() does not compare.
      EXPECT_EQ(onTheWire(direct->file, direct->read), frame) << "record " << next;
      wire += frame;
    }
    RecordReader reader;
    std::size_t taken = 0;
    for (std::size_t at = 0; at < wire.size();) {
      // Chunks of 1 to 64 bytes, the last cut to what is left, make the frames break at places
      // that differ from round to round.
      const std::size_t chunk = std::min<std::size_t>(1 + chunks() % 64, wire.size() - at);
      reader.append(wire.data() + at, chunk);
      at += chunk;
      for (WorkerRecord record; reader.next(record) == RecordReader::Next::kRecord; ++taken) {
        // Stops before sent is read past its end, should the reader find more records than went
        // in.
        ASSERT_LT(taken, sent.size());
        EXPECT_EQ(record.file, files[taken]);
        EXPECT_EQ(difference(record.read, sent[taken]), "") << "record " << taken;
      }
    }
    EXPECT_EQ(taken, sent.size());
    EXPECT_FALSE(reader.midFrame());
  }
  // A shape never drawn would mean that the rounds above proved nothing about it.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_GT(seen[i], 0) << "shape " << i;
}

TEST(WorkerRecord, TheDocsListTheFieldsOfTheCodeInItsOrder) {
  std::vector<std::string> code;
  // Each row is the field's name, its type and when it is there, joined by spaces, the same shape
  // as the rows taken from the docs.
  for (const WireField& field : recordFields()) {
    code.push_back(field.name + " " + field.type + " " + field.when);
  }
  const std::vector<std::string> docs = testing_support::tableUnderHeading(
      testing_support::readFile(TAGPROBE_SOURCE_DIR "/docs/robustness.md"), "### The record");
  // Enough on both sides that a parse gone wrong cannot pass.
  for (const std::vector<std::string>* side : {&std::as_const(code), &docs}) {
    ASSERT_GT(side->size(), 20U);
    EXPECT_EQ(side->front(), "has u32 always");
    EXPECT_EQ(side->back(), "mp4.cover text, last mp4");
  }
  // Compared as printed lists, so that the order counts and a failure shows both tables whole.
  EXPECT_EQ(testing::PrintToString(docs), testing::PrintToString(code));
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
  // An empty folder would pass the loop below without a check, hence a least number of seeds.
  EXPECT_GE(names.size(), 5U);
  for (const std::string& name : names) {
    // A seed is a bare payload, without the length in front, so it goes to decodeRecord() as it
    // is.
    EXPECT_TRUE(decodeRecord(testing_support::readFile(folder + "/" + name))) << name;
  }
}

// What a run's reader does not read is not taken from it either: a text
// run's reader that sends a property map, chapters or pictures anyway, or a
// JSON run's that sends a picture's bytes, is refused before they are built.
TEST(WorkerRecord, ARecordHoldsNothingItsRunDoesNotRead) {
  // The smallest reading of a recognised file, accepted at each depth. The others are copies of it
  // with one thing added, so the addition is what decides.
  FileRead plain;
  plain.info.recognised = true;
  plain.info.format = "MPEG";
  FileRead withProperties = plain;
  withProperties.info.properties = {{"TITLE", {"x"}}};
  FileRead withChapters = plain;
  withChapters.info.chapters = std::vector<Chapter>{{0, 1, "c"}};
  FileRead withNoChapters = plain;
  // A list that is present but empty is still something the reader was not asked for.
  withNoChapters.info.chapters.emplace();
  FileRead withPictures = plain;
  Picture picture;
  picture.sha256 = std::string(64, '0');
  // The picture is copied in before a byte is added to it below, so this reading has a digest and
  // no bytes.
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
      {"a list of no chapters", withNoChapters, false, true},
      {"pictures", withPictures, false, true},
      {"a picture's bytes", withPictureBytes, false, false},
      {"pictures only counted", withPicturesLeftOut, false, true},
  };
  for (const auto& c : cases) {
    bool coverFollows = false;
    const std::string frame = encodeRecord(FileId{1}, c.read, coverFollows);
    const std::string_view payload = std::string_view(frame).substr(4);
    // The three depths are nested: kPictures takes all of these, kEverything all but a picture's
    // bytes, and kReport only the plain reading.
    EXPECT_TRUE(decodeRecord(payload, ReadDepth::kPictures)) << c.what;
    EXPECT_EQ(decodeRecord(payload, ReadDepth::kEverything).has_value(), c.inJson) << c.what;
    EXPECT_EQ(decodeRecord(payload, ReadDepth::kReport).has_value(), c.inText) << c.what;
    // The reader gets the depth when it is made and must judge a frame from the stream just as
    // decodeRecord() judges the bare payload.
    RecordReader reader(ReadDepth::kReport);
    reader.append(frame.data(), frame.size());
    WorkerRecord record;
    EXPECT_EQ(reader.next(record) == RecordReader::Next::kRecord, c.inText) << c.what;
  }
}

}  // namespace
}  // namespace tagprobe
