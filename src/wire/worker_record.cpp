#include "wire/worker_record.h"

#include <cstring>
#include <tuple>
#include <utility>

namespace tagprobe {

namespace {

// The presence bits of a record.
enum Has : std::uint8_t {
  kRecognised = 1,
  kTag = 2,
  kMp4 = 4,
  kAudio = 8,
  kBitsPerSample = 16,
  kChapters = 32,
  kOutOfMemory = 64,
};

// The groups of fields only some records hold: what a JSON run reads besides
// the report (ReadDepth::kEverything), and the pictures' bytes, which only
// --pictures reads.
enum Group : std::uint8_t { kEverything = 1, kPictureBytes = 2 };

std::uint8_t acceptedGroups(ReadDepth depth) {
  switch (depth) {
    case ReadDepth::kReport:
      return 0;
    case ReadDepth::kEverything:
      return kEverything;
    case ReadDepth::kPictures:
      return kEverything | kPictureBytes;
  }
  return 0;
}

}  // namespace

// The record's one table: each struct's fields in the order on the wire.
template <>
struct Fields<TagFields> {
  static constexpr auto list =
      std::make_tuple(field("title", &TagFields::title), field("artist", &TagFields::artist),
                      field("album", &TagFields::album), field("year", &TagFields::year),
                      field("comment", &TagFields::comment), field("track", &TagFields::track),
                      field("genre", &TagFields::genre));
};

template <>
struct Fields<AudioFields> {
  static constexpr auto list = std::make_tuple(
      field("bitrate", &AudioFields::bitrate), field("sampleRate", &AudioFields::sampleRate),
      field("channels", &AudioFields::channels),
      field("lengthSeconds", &AudioFields::lengthSeconds),
      field("lengthMs", &AudioFields::lengthMs),
      field("bitsPerSample", &AudioFields::bitsPerSample).presentWith(kBitsPerSample),
      field("codec", &AudioFields::codec).plain().atMost(kMostTypeName),
      field("lossless", &AudioFields::lossless), field("bitrateMode", &AudioFields::bitrateMode));
};

template <>
struct Fields<StreamCheck> {
  static constexpr auto list =
      std::make_tuple(field("state", &StreamCheck::state),
                      field("says", &StreamCheck::says).plain().atMost(kMostRecordReason));
};

template <>
struct Fields<Mp4Fields> {
  static constexpr auto list =
      std::make_tuple(field("grouping", &Mp4Fields::grouping),
                      field("composer", &Mp4Fields::composer), field("disk", &Mp4Fields::disk),
                      field("bpm", &Mp4Fields::bpm), field("cover", &Mp4Fields::cover).trailing());
};

template <>
struct Fields<Property> {
  static constexpr auto list =
      std::make_tuple(field("key", &Property::first),
                      field("values", &Property::second).atMost(kMaxPropertyValues));
};

template <>
struct Fields<Chapter> {
  static constexpr auto list =
      std::make_tuple(field("startMs", &Chapter::startMs), field("endMs", &Chapter::endMs),
                      field("title", &Chapter::title));
};

template <>
struct Fields<Picture> {
  static constexpr auto list = std::make_tuple(
      field("type", &Picture::type), field("mime", &Picture::mime).atMost(kMaxPictureText),
      field("description", &Picture::description).atMost(kMaxPictureText),
      field("size", &Picture::size), field("sha256", &Picture::sha256).plain().atMost(64),
      field("data", &Picture::data).ofGroup(kPictureBytes, "--pictures"));
};

template <>
struct Fields<MediaInfo> {
  static constexpr auto list =
      std::make_tuple(field("recognised", &MediaInfo::recognised).presentWith(kRecognised),
                      field("format", &MediaInfo::format).plain().atMost(kMostTypeName),
                      field("properties", &MediaInfo::properties)
                          .atMost(kMaxProperties)
                          .ofGroup(kEverything, "JSON, --pictures"),
                      field("chapters", &MediaInfo::chapters)
                          .presentWith(kChapters)
                          .atMost(kMaxChapters)
                          .ofGroup(kEverything, "JSON, --pictures"),
                      field("nameSays", &MediaInfo::nameSays).plain().atMost(kMostTypeName),
                      field("pictures", &MediaInfo::pictures)
                          .atMost(kMaxPictures)
                          .ofGroup(kEverything, "JSON, --pictures"),
                      field("picturesLeftOut", &MediaInfo::picturesLeftOut)
                          .ofGroup(kEverything, "JSON, --pictures"),
                      field("tag", &MediaInfo::tag).presentWith(kTag),
                      field("audio", &MediaInfo::audio).presentWith(kAudio),
                      field("notAudio", &MediaInfo::notAudio).plain().atMost(kMostRecordReason),
                      field("warnings", &MediaInfo::warnings).plain().atMost(kMaxWarnings),
                      field("check", &MediaInfo::check),
                      // Last, for the cover at its end.
                      field("mp4", &MediaInfo::mp4).presentWith(kMp4));
};

template <>
struct Fields<FileRead> {
  static constexpr auto list =
      std::make_tuple(field("outOfMemory", &FileRead::outOfMemory).presentWith(kOutOfMemory),
                      field("error", &FileRead::error).plain().atMost(kMostRecordReason),
                      field("", &FileRead::info));
};

// Every list of a record together: what the decoder builds for its items
// stays within some megabytes (a property is the largest item, 56 bytes),
// and a record of empty values cannot make it build more than the bytes it
// is made of would let.
template <>
struct ItemBudget<WorkerRecord> {
  static constexpr std::size_t value = kMostRecordItems;
};

template <>
struct Fields<WorkerRecord> {
  static constexpr auto list =
      std::make_tuple(field("file", &WorkerRecord::file), field("", &WorkerRecord::read));
};

namespace {

constexpr char kOutOfMemoryText[] = "out of memory";

// Whether INFO holds nothing at all, as the record of a file that could not
// be read must: compared by its encoding, so that no field is left out.
bool isEmpty(const MediaInfo& info) {
  std::string bytes;
  std::string none;
  encodeFields(bytes, info);
  encodeFields(none, MediaInfo{});
  return bytes == none;
}

// Whether PICTURES keep to the bounds the reader keeps to: a known type, a
// digest's length, and bytes carried whole or not at all, within what a
// file's pictures may carry.
bool picturesWithinBounds(const std::vector<Picture>& pictures) {
  std::size_t carried = 0;
  for (const Picture& picture : pictures) {
    carried += picture.data.size();
    if (picture.type < kNoPictureType || picture.type > 255 || picture.sha256.size() != 64 ||
        (!picture.carried() && !picture.data.empty()) || carried > kMaxPictureBytes) {
      return false;
    }
  }
  return true;
}

// Whether CHECK's words agree with its state: a fault or a reason where it
// failed or was not checked, none where it passed or was not asked for.
bool checkAgrees(const StreamCheck& check) {
  switch (check.state) {
    case StreamCheck::kNotAsked:
    case StreamCheck::kPassed:
      return check.says.empty();
    case StreamCheck::kFailed:
    case StreamCheck::kNotChecked:
      return !check.says.empty();
    default:
      return false;
  }
}

// Whether what a record says of a file read agrees with itself: what the
// library could not read has no tag, properties, audio, warnings or check,
// only a tag can be an MP4 tag, a check's words agree with its state, and
// the numbers of a closed set are within it.
bool consistent(const MediaInfo& info) {
  if (!info.recognised && (info.tag || info.audio || info.chapters || !info.format.empty() ||
                           !info.properties.empty() || !info.nameSays.empty() ||
                           !info.pictures.empty() || info.picturesLeftOut != 0 ||
                           !info.warnings.empty() || info.check.state != StreamCheck::kNotAsked)) {
    return false;
  }
  if (info.mp4 && !info.tag) return false;
  if (!checkAgrees(info.check)) return false;
  if (info.audio && (info.audio->lossless > AudioFields::kYes ||
                     info.audio->bitrateMode > AudioFields::kVariable)) {
    return false;
  }
  return picturesWithinBounds(info.pictures);
}

}  // namespace

static_assert(kMaxPictureBytes <= kMaxRecordBytes / 4, "pictures leave room for the rest");
static_assert(sizeof(Property) <= kMostRecordItemBytes && sizeof(Chapter) <= kMostRecordItemBytes &&
                  sizeof(std::string) <= std::size_t{32},
              "no item costs more than worstDecodedExtra() allows");

std::string encodeRecord(FileId file, const FileRead& read, bool& coverFollows) {
  std::string out;
  const std::size_t start = beginFrame(out);
  WorkerRecord record{file, {}};
  const FileRead* sent = &read;
  // What could not be read says only why; running out of memory says only
  // that.
  if (read.outOfMemory || !read.error.empty()) {
    record.read.outOfMemory = read.outOfMemory;
    if (!read.outOfMemory) record.read.error = read.error;
    sent = &record.read;
  }
  // Laid out as encodeFields() lays out a WorkerRecord, without a copy of
  // what was read, its cover perhaps megabytes: the presence bits, filled in
  // once the fields are known, the file, what was read.
  putU32(out, 0);
  wire_detail::Writer writer(out, ItemBudget<WorkerRecord>::value);
  putU64(out, file.value);
  writer.fields(*sent);
  const std::uint32_t has = wire_detail::presence(*sent);
  std::memcpy(out.data() + start + 4, &has, sizeof has);
  const std::string* trailing = writer.trailing();
  coverFollows = trailing && !trailing->empty();
  endFrame(out, start, coverFollows ? trailing->size() : 0);
  return out;
}

std::optional<WorkerRecord> decodeRecord(std::string_view payload, ReadDepth depth) {
  if (payload.size() > kMaxRecordBytes) return std::nullopt;
  Cursor in(payload);
  WorkerRecord record;
  if (!decodeFields(in, record, acceptedGroups(depth)) || !in.atEnd()) return std::nullopt;
  FileRead& read = record.read;
  if (read.outOfMemory) {
    if (!read.error.empty() || !isEmpty(read.info)) return std::nullopt;
    read.error = kOutOfMemoryText;
  } else if (!read.error.empty()) {
    if (!isEmpty(read.info)) return std::nullopt;
  } else if (!consistent(read.info)) {
    return std::nullopt;
  }
  return record;
}

std::vector<WireField> recordFields() { return describeFields<WorkerRecord>(); }

std::size_t heldBytes(const FileRead& read) {
  return sizeof(FileRead) + wire_detail::dynamicBytes(read);
}

RecordReader::Next RecordReader::next(WorkerRecord& record) {
  std::string_view payload;
  switch (frames_.next(payload, kMaxRecordBytes)) {
    case FrameBuffer::Next::kIncomplete:
      return Next::kIncomplete;
    case FrameBuffer::Next::kTooLarge:
      return Next::kMalformed;
    case FrameBuffer::Next::kFrame:
      break;
  }
  std::optional<WorkerRecord> decoded = decodeRecord(payload, depth_);
  // Its bytes are decoded: their room goes back before the record waits.
  frames_.dropTaken();
  if (!decoded) return Next::kMalformed;
  record = std::move(*decoded);
  return Next::kRecord;
}

}  // namespace tagprobe
