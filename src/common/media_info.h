// What one file holds, as the reader found it: plain values, no library types,
// so that printing and writing need nothing of the metadata library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tagprobe {

// The path that names standard input, read as a file: it has no name to
// tell its type by.
inline constexpr char kStandardInputPath[] = "-";

// The seven generic fields; text in UTF-8.
struct TagFields {
  std::string title;
  std::string artist;
  std::string album;
  unsigned int year = 0;
  std::string comment;
  unsigned int track = 0;
  std::string genre;
};

// What only an MP4 tag has: four fields and the first cover image.
struct Mp4Fields {
  std::string grouping;
  std::string composer;
  unsigned int disk = 0;
  unsigned int bpm = 0;
  std::string cover;  // the image bytes, empty when there is none
  // Never sent: set where the record arrives, the size the reader gave a
  // cover refused as larger than its file (image_bounds.h), whose bytes are
  // then dropped; 0 for a cover not refused.
  std::uint64_t coverRefused = 0;
  // The cover's size, as the reader gave it.
  std::uint64_t coverBytes() const { return coverRefused != 0 ? coverRefused : cover.size(); }
};

// The audio properties.
struct AudioFields {
  int bitrate = 0;
  int sampleRate = 0;
  int channels = 0;
  int lengthSeconds = 0;
  int lengthMs = 0;                                 // milliseconds, from the library
  std::optional<int> bitsPerSample = std::nullopt;  // where the format's properties have it
  std::string codec;  // what the stream is coded as ("AAC", "FLAC", "PCM"…); empty when unknown
  unsigned int lossless = kUnknown;     // kNo or kYes where the codec tells
  unsigned int bitrateMode = kUnknown;  // kConstant or kVariable where the file says
  static constexpr unsigned int kUnknown = 0;
  static constexpr unsigned int kNo = 1;
  static constexpr unsigned int kYes = 2;
  static constexpr unsigned int kConstant = 1;
  static constexpr unsigned int kVariable = 2;
};

// How closely --check looks at a file's stream: not at all; its structure,
// walked without decoding; or every frame decoded.
enum class CheckLevel : unsigned char { kNone, kStructure, kFull };

// What --check found.
struct StreamCheck {
  static constexpr unsigned int kNotAsked = 0;
  static constexpr unsigned int kPassed = 1;
  static constexpr unsigned int kFailed = 2;
  static constexpr unsigned int kNotChecked = 3;  // a format it does not look at
  unsigned int state = kNotAsked;
  // kFailed: the first fault, with its byte offset, in words for people;
  // kNotChecked: why not. Empty otherwise.
  std::string says;
};

// The most keys of the property map kept, and values of one key: a hostile
// tag can hold millions, and the worker's record must stay decodable.
constexpr std::size_t kMaxProperties = std::size_t{1} << 16;
constexpr std::size_t kMaxPropertyValues = std::size_t{1} << 16;

// One key of the library's unified property map and its values.
using Property = std::pair<std::string, std::vector<std::string>>;

// One chapter: where it starts and ends, in milliseconds, and its title
// (empty when it has none).
struct Chapter {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::string title;
};

// The most chapters kept of a file.
constexpr std::size_t kMaxChapters = 4096;
constexpr int kNoPictureType = -1;

// One picture embedded in a file's tags, as the tag holds it.
struct Picture {
  // The ID3v2 / FLAC picture type (0 to 255: 3 is the front cover), or
  // kNoPictureType where the format stores none (an MP4 cover).
  int type = kNoPictureType;
  std::string mime;         // as the tag says; empty where it says none
  std::string description;  // UTF-8, at most kMaxPictureText bytes
  std::uint32_t size = 0;   // of the picture's bytes
  std::string sha256;       // of the picture's bytes, in lower-case hex
  std::string data;         // the bytes; empty while SIZE is not when left out for the bounds
  // Never sent: set where the record arrives, for a picture refused as
  // larger than its file (image_bounds.h), whose bytes are then dropped.
  bool refused = false;
  bool carried() const { return !refused && data.size() == size; }
};

// Bounds of one file's pictures, so that a hostile tag cannot swamp the
// reader or its record: the most listed, the most bytes carried in all (a
// picture that would pass it is listed without its bytes), and the longest
// mime or description kept (cut at a character's end).
constexpr std::size_t kMaxPictures = 64;
constexpr std::size_t kMaxPictureBytes = std::size_t{128} << 20;
constexpr std::size_t kMaxPictureText = 4096;

// How much of a file a reader reads: what the text report shows; all that
// JSON shows besides (the whole property map, the chapters, the pictures
// listed), which the text report should not pay for; or that and the
// pictures' bytes, which only writing the pictures needs.
enum class ReadDepth : unsigned char { kReport, kEverything, kPictures };

// What a reader does with each file: read it to DEPTH, and check its stream
// at CHECK.
struct ReadPlan {
  // Implicit, so that a depth alone is a plan that checks nothing.
  // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions)
  constexpr ReadPlan(ReadDepth readDepth = ReadDepth::kReport, CheckLevel level = CheckLevel::kNone)
      : depth(readDepth), check(level) {}
  ReadDepth depth;
  CheckLevel check;
};

// Whether DEPTH reads the property map, the chapters and the pictures.
constexpr bool readsEverything(ReadDepth depth) { return depth != ReadDepth::kReport; }

struct MediaInfo {
  bool recognised = false;  // the library could read the file at all
  std::string format;       // the library's file type; empty when not recognised
  // In the map's (sorted) order; only when read to ReadDepth::kEverything or
  // further.
  std::vector<Property> properties;
  std::optional<TagFields> tag;      // only when recognised and it has a tag
  std::optional<Mp4Fields> mp4;      // only with a tag, when that is an MP4 tag
  std::optional<AudioFields> audio;  // only when recognised and it has them
  // The chapters, in order; only when read to ReadDepth::kEverything or
  // further, and null when the file has none or its chapter data is damaged.
  std::optional<std::vector<Chapter>> chapters;
  // The type the file's name gave, as FORMAT spells types, when the file was
  // read as the type its content names instead; else empty.
  std::string nameSays;
  // Every picture of every tag, in the order pictures.h gives; only when
  // read to ReadDepth::kEverything or further, with their bytes only at
  // ReadDepth::kPictures. Those past kMaxPictures are only counted.
  std::vector<Picture> pictures;
  std::uint32_t picturesLeftOut = 0;
  // Why the file is no audio whatever the library made of it, as its bytes
  // show ("it is empty"); a failure that takes the place of the library's.
  std::string notAudio;
  // What the reader has to say of the file that does not fail it, at most
  // kMaxWarnings.
  std::vector<std::string> warnings;
  StreamCheck check;
};

constexpr std::size_t kMaxWarnings = 16;

// What reading one argument gave.
struct FileRead {
  MediaInfo info;
  std::string error;         // why it could not be read; empty when it was
  bool outOfMemory = false;  // the library ran out of memory on it
  // The file's size when it was opened, for the run's count of bytes; set
  // by whoever opened it, never sent by a reader.
  std::uint64_t fileBytes = 0;
};

}  // namespace tagprobe
