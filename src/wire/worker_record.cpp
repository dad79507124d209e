#include "wire/worker_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tagprobe {

namespace {

enum Kind : std::uint8_t { kRead = 0, kError = 1, kOutOfMemory = 2 };
// The presence bits of a read record's second byte.
enum Has : std::uint8_t {
  kRecognised = 1,
  kTag = 2,
  kMp4 = 4,
  kAudio = 8,
  kBitsPerSample = 16,
  kChapters = 32,
};
constexpr unsigned kEveryBit = kRecognised | kTag | kMp4 | kAudio | kBitsPerSample | kChapters;

// One field of a struct on the wire. A bool is its BIT of the presence byte
// and no bytes of its own; an optional is there when its BIT is set. LAST
// marks bytes that the caller writes after the frame from where they lie.
// A pointer to a MEMBER of STRUCT.
template <typename Struct, typename Member>
using MemberOf = Member Struct::*;

template <typename Struct, typename Member>
struct Field {
  const char* name;
  MemberOf<Struct, Member> member;
  std::uint8_t bit = 0;
  bool last = false;
};

// The record's one table: each struct's fields in the order on the wire. The
// encoder, the decoder and recordFields() all walk it, so that no field can
// be written in one order and read in another.
template <typename Struct>
struct Fields;

template <>
struct Fields<MediaInfo> {
  static constexpr auto list = std::make_tuple(
      Field<MediaInfo, bool>{"recognised", &MediaInfo::recognised, kRecognised},
      Field<MediaInfo, std::string>{"format", &MediaInfo::format},
      Field<MediaInfo, std::vector<Property>>{"properties", &MediaInfo::properties},
      Field<MediaInfo, std::optional<std::vector<Chapter>>>{"chapters", &MediaInfo::chapters,
                                                            kChapters},
      Field<MediaInfo, std::string>{"nameSays", &MediaInfo::nameSays},
      Field<MediaInfo, std::vector<Picture>>{"pictures", &MediaInfo::pictures},
      Field<MediaInfo, unsigned int>{"picturesLeftOut", &MediaInfo::picturesLeftOut},
      Field<MediaInfo, std::optional<TagFields>>{"tag", &MediaInfo::tag, kTag},
      Field<MediaInfo, std::optional<AudioFields>>{"audio", &MediaInfo::audio, kAudio},
      // Last, for the cover at its end.
      Field<MediaInfo, std::optional<Mp4Fields>>{"mp4", &MediaInfo::mp4, kMp4});
};

template <>
struct Fields<Chapter> {
  static constexpr auto list =
      std::make_tuple(Field<Chapter, std::int64_t>{"startMs", &Chapter::startMs},
                      Field<Chapter, std::int64_t>{"endMs", &Chapter::endMs},
                      Field<Chapter, std::string>{"title", &Chapter::title});
};

template <>
struct Fields<Picture> {
  static constexpr auto list =
      std::make_tuple(Field<Picture, int>{"type", &Picture::type},
                      Field<Picture, std::string>{"mime", &Picture::mime},
                      Field<Picture, std::string>{"description", &Picture::description},
                      Field<Picture, unsigned int>{"size", &Picture::size},
                      Field<Picture, std::string>{"sha256", &Picture::sha256},
                      Field<Picture, std::string>{"data", &Picture::data});
};

template <>
struct Fields<TagFields> {
  static constexpr auto list =
      std::make_tuple(Field<TagFields, std::string>{"title", &TagFields::title},
                      Field<TagFields, std::string>{"artist", &TagFields::artist},
                      Field<TagFields, std::string>{"album", &TagFields::album},
                      Field<TagFields, unsigned int>{"year", &TagFields::year},
                      Field<TagFields, std::string>{"comment", &TagFields::comment},
                      Field<TagFields, unsigned int>{"track", &TagFields::track},
                      Field<TagFields, std::string>{"genre", &TagFields::genre});
};

template <>
struct Fields<AudioFields> {
  static constexpr auto list =
      std::make_tuple(Field<AudioFields, int>{"bitrate", &AudioFields::bitrate},
                      Field<AudioFields, int>{"sampleRate", &AudioFields::sampleRate},
                      Field<AudioFields, int>{"channels", &AudioFields::channels},
                      Field<AudioFields, int>{"lengthSeconds", &AudioFields::lengthSeconds},
                      Field<AudioFields, int>{"lengthMs", &AudioFields::lengthMs},
                      Field<AudioFields, std::optional<int>>{
                          "bitsPerSample", &AudioFields::bitsPerSample, kBitsPerSample});
};

template <>
struct Fields<Mp4Fields> {
  static constexpr auto list =
      std::make_tuple(Field<Mp4Fields, std::string>{"grouping", &Mp4Fields::grouping},
                      Field<Mp4Fields, std::string>{"composer", &Mp4Fields::composer},
                      Field<Mp4Fields, unsigned int>{"disk", &Mp4Fields::disk},
                      Field<Mp4Fields, unsigned int>{"bpm", &Mp4Fields::bpm},
                      Field<Mp4Fields, std::string>{"cover", &Mp4Fields::cover, 0, true});
};

// Calls VISIT on each field of STRUCT's table, in order.
template <typename Struct, typename Visit>
void forEachField(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, Fields<Struct>::list);
}

// Whether T is a struct with a table of its own.
template <typename T, typename = void>
struct HasFields : std::false_type {};
template <typename T>
struct HasFields<T, std::void_t<decltype(Fields<T>::list)>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename Member>
constexpr bool isNumber = std::is_same_v<Member, unsigned int> || std::is_same_v<Member, int>;

// The presence bits for what VALUE holds, its nested structs' included.
template <typename Struct>
std::uint8_t presence(const Struct& value) {
  unsigned bits = 0;
  forEachField<Struct>([&](const auto& field) {
    const auto& member = value.*field.member;
    using Member = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<Member, bool>) {
      if (member) bits |= field.bit;
    } else if constexpr (IsOptional<Member>::value) {
      if (member) {
        bits |= field.bit;
        if constexpr (HasFields<typename Member::value_type>::value) bits |= presence(*member);
      }
    }
  });
  return static_cast<std::uint8_t>(bits);
}

void put32(std::string& out, std::uint32_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

// Writes a struct's fields by its table.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // The bytes of the field marked last, when there was one.
  const std::string* trailing() const { return trailing_; }

  template <typename Struct>
  void fields(const Struct& value) {
    forEachField<Struct>([&](const auto& field) { put(value.*field.member, field.last); });
  }

 private:
  template <typename Member>
  void put(const Member& value, bool last) {
    if constexpr (std::is_same_v<Member, bool>) {
      // A presence bit, written before the fields.
    } else if constexpr (isNumber<Member>) {
      u32(static_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<Member, std::int64_t>) {
      const auto bits = static_cast<std::uint64_t>(value);
      u32(static_cast<std::uint32_t>(bits));
      u32(static_cast<std::uint32_t>(bits >> 32));
    } else if constexpr (std::is_same_v<Member, std::string>) {
      if (last) {
        u32(static_cast<std::uint32_t>(value.size()));
        trailing_ = &value;
      } else {
        text(value);
      }
    } else if constexpr (std::is_same_v<Member, std::vector<Property>>) {
      list(value, kMaxProperties, [&](const Property& property) {
        text(property.first);
        list(property.second, kMaxPropertyValues, [&](const std::string& each) { text(each); });
      });
    } else if constexpr (std::is_same_v<Member, std::vector<Chapter>>) {
      list(value, kMaxChapters, [&](const Chapter& chapter) { fields(chapter); });
    } else if constexpr (std::is_same_v<Member, std::vector<Picture>>) {
      list(value, kMaxPictures, [&](const Picture& picture) { fields(picture); });
    } else if constexpr (IsOptional<Member>::value) {
      if (value) put(*value, last);
    } else {
      fields(value);
    }
  }

  void u32(std::uint32_t value) {
    // The trailing bytes end the frame; a field after them would be lost.
    if (trailing_) std::abort();
    put32(out_, value);
  }
  void text(const std::string& value) {
    u32(static_cast<std::uint32_t>(value.size()));
    out_ += value;
  }
  // Each of the first MAX items, with its count first.
  template <typename Item, typename Put>
  void list(const std::vector<Item>& items, std::size_t max, Put each) {
    const std::size_t count = std::min(items.size(), max);
    u32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) each(items[i]);
  }

  std::string& out_;
  const std::string* trailing_ = nullptr;
};

// Reads the payload front to back; any read past its end marks it bad and
// leaves nothing more to read, so that nothing more is built.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool good() const { return good_; }
  bool atEnd() const { return bytes_.empty(); }

  std::uint32_t u32() {
    std::uint32_t value = 0;
    if (bytes_.size() < sizeof value) return fail();
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return value;
  }
  int i32() { return static_cast<int>(u32()); }
  std::uint8_t u8() {
    if (bytes_.empty()) return static_cast<std::uint8_t>(fail());
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }
  // A count of items each at least MIN_BYTES long: one above MAX, or more
  // than the bytes left could hold, marks it bad before anything is made.
  std::size_t count(std::size_t max, std::size_t minBytes) {
    const std::uint32_t value = u32();
    if (!good_ || value > max || value > bytes_.size() / minBytes) return fail();
    return value;
  }
  // A text no longer than the bytes left.
  std::string text() {
    const std::uint32_t size = u32();
    if (!good_ || bytes_.size() < size) return fail(), std::string();
    std::string value(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return value;
  }

 private:
  std::uint32_t fail() {
    good_ = false;
    bytes_ = {};
    return 0;
  }

  std::string_view bytes_;
  bool good_ = true;
};

// Reads a struct's fields by its table, with the presence bits HAS.
class Reader {
 public:
  // A record of a file read to DEPTH; with ReadDepth::kReport the lists only
  // that depth reads must be empty.
  Reader(Cursor& in, std::uint8_t has, ReadDepth depth) : in_(in), has_(has), depth_(depth) {}

  template <typename Struct>
  void fields(Struct& value) {
    forEachField<Struct>([&](const auto& field) { take(value.*field.member, field.bit); });
  }

 private:
  template <typename Member>
  void take(Member& value, std::uint8_t bit) {
    if constexpr (std::is_same_v<Member, bool>) {
      value = (has_ & bit) != 0;
    } else if constexpr (std::is_same_v<Member, unsigned int>) {
      value = in_.u32();
    } else if constexpr (std::is_same_v<Member, int>) {
      value = in_.i32();
    } else if constexpr (std::is_same_v<Member, std::int64_t>) {
      const std::uint64_t low = in_.u32();
      const std::uint64_t high = in_.u32();
      value = static_cast<std::int64_t>(low | (high << 32));
    } else if constexpr (std::is_same_v<Member, std::string>) {
      value = in_.text();
    } else if constexpr (std::is_same_v<Member, std::vector<Property>>) {
      // A key is at least its size and a count of values; a value, its size.
      // Reserved whole once the bytes left could hold the count, so that
      // what is built stays within a fixed multiple of the payload.
      std::size_t keys = in_.count(everything() ? kMaxProperties : 0, 8);
      value.reserve(keys);
      for (; keys > 0 && in_.good(); --keys) {
        Property& property = value.emplace_back(in_.text(), std::vector<std::string>());
        std::size_t values = in_.count(kMaxPropertyValues, 4);
        property.second.reserve(values);
        for (; values > 0 && in_.good(); --values) property.second.push_back(in_.text());
      }
    } else if constexpr (std::is_same_v<Member, std::vector<Chapter>>) {
      // Two times and a title's size at the least.
      std::size_t count = in_.count(everything() ? kMaxChapters : 0, 20);
      value.reserve(count);
      for (; count > 0 && in_.good(); --count) fields(value.emplace_back());
    } else if constexpr (std::is_same_v<Member, std::vector<Picture>>) {
      // A type, a size and four texts' sizes at the least.
      std::size_t count = in_.count(everything() ? kMaxPictures : 0, 24);
      value.reserve(count);
      for (; count > 0 && in_.good(); --count) fields(value.emplace_back());
    } else if constexpr (IsOptional<Member>::value) {
      if (has_ & bit) take(value.emplace(), 0);
    } else {
      fields(value);
    }
  }

  bool everything() const { return readsEverything(depth_); }

  Cursor& in_;
  std::uint8_t has_;
  ReadDepth depth_;
};

// Adds the rows of STRUCT's fields to OUT, named after PREFIX, there WHEN.
template <typename Struct>
void describe(std::vector<RecordField>& out, const std::string& prefix, const std::string& when);

template <typename Member>
void describeMember(std::vector<RecordField>& out, const std::string& name, bool last,
                    const std::string& when) {
  if constexpr (std::is_same_v<Member, bool>) {
    // Only a bit of the presence byte.
  } else if constexpr (std::is_same_v<Member, unsigned int>) {
    out.push_back({name, "u32", when});
  } else if constexpr (std::is_same_v<Member, int>) {
    out.push_back({name, "i32", when});
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    out.push_back({name, "i64", when});
  } else if constexpr (std::is_same_v<Member, std::string>) {
    out.push_back({name, last ? "text, last" : "text", when});
  } else if constexpr (std::is_same_v<Member, std::vector<Property>>) {
    out.push_back({name, "properties", when});
  } else if constexpr (std::is_same_v<Member, std::vector<Chapter>>) {
    out.push_back({name, "chapters", when});
  } else if constexpr (std::is_same_v<Member, std::vector<Picture>>) {
    out.push_back({name, "pictures", when});
  } else if constexpr (IsOptional<Member>::value) {
    using Value = typename Member::value_type;
    if constexpr (HasFields<Value>::value) {
      describe<Value>(out, name + ".", name);
    } else {
      describeMember<Value>(out, name, last, name);
    }
  } else {
    describe<Member>(out, name + ".", when);
  }
}

template <typename Struct>
void describe(std::vector<RecordField>& out, const std::string& prefix, const std::string& when) {
  forEachField<Struct>([&](const auto& field) {
    using Member = std::decay_t<decltype(std::declval<const Struct&>().*field.member)>;
    describeMember<Member>(out, prefix + field.name, field.last, when);
  });
}

static_assert(kMaxPictureBytes <= kMaxRecordBytes / 4, "pictures leave room for the rest");

// Whether PICTURES keep to the bounds the reader keeps to: a known type, short
// texts, a digest's length, and bytes carried whole or not at all (not at all
// unless WITH_BYTES), within what a file's pictures may carry.
bool picturesWithinBounds(const std::vector<Picture>& pictures, bool withBytes) {
  std::size_t carried = 0;
  for (const Picture& picture : pictures) {
    carried += picture.data.size();
    if ((!withBytes && !picture.data.empty()) || picture.type < kNoPictureType ||
        picture.type > 255 || picture.mime.size() > kMaxPictureText ||
        picture.description.size() > kMaxPictureText || picture.sha256.size() != 64 ||
        (!picture.carried() && !picture.data.empty()) || carried > kMaxPictureBytes) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string encodeRecord(std::uint32_t index, const FileRead& read, bool& coverFollows) {
  std::string out;
  const std::size_t start = beginFrame(out);
  put32(out, index);
  const std::string* trailing = nullptr;
  if (read.outOfMemory) {
    out += static_cast<char>(kOutOfMemory);
  } else if (!read.error.empty()) {
    out += static_cast<char>(kError);
    put32(out, static_cast<std::uint32_t>(read.error.size()));
    out += read.error;
  } else {
    out += static_cast<char>(kRead);
    out += static_cast<char>(presence(read.info));
    Writer writer(out);
    writer.fields(read.info);
    trailing = writer.trailing();
  }
  coverFollows = trailing && !trailing->empty();
  endFrame(out, start, coverFollows ? trailing->size() : 0);
  return out;
}

std::optional<WorkerRecord> decodeRecord(std::string_view payload, ReadDepth depth) {
  if (payload.size() > kMaxRecordBytes) return std::nullopt;
  Cursor in(payload);
  WorkerRecord record;
  record.index = in.u32();
  FileRead& read = record.read;
  switch (in.u8()) {
    case kOutOfMemory:
      read.outOfMemory = true;
      read.error = "out of memory";
      break;
    case kError:
      read.error = in.text();
      // An error that says nothing would pass for a file that was read.
      if (read.error.empty()) return std::nullopt;
      break;
    case kRead: {
      const std::uint8_t has = in.u8();
      if (has & ~kEveryBit) return std::nullopt;
      // What the library could not read has no tag and no properties, and
      // only an MP4 tag has MP4 fields.
      if ((has & (kTag | kAudio | kChapters)) && !(has & kRecognised)) return std::nullopt;
      if ((has & kMp4) && !(has & kTag)) return std::nullopt;
      MediaInfo& info = read.info;
      // Chapters are read only to the whole depth.
      if ((has & kChapters) && !readsEverything(depth)) return std::nullopt;
      Reader(in, has, depth).fields(info);
      // A bit for a field whose block is absent (a sample width without
      // audio) was not read: the bits must be the ones the encoder writes.
      if (in.good() && presence(info) != has) return std::nullopt;
      if (!info.recognised &&
          (!info.format.empty() || !info.properties.empty() || !info.nameSays.empty() ||
           !info.pictures.empty() || info.picturesLeftOut != 0)) {
        return std::nullopt;
      }
      if (!picturesWithinBounds(info.pictures, depth == ReadDepth::kPictures)) return std::nullopt;
      if (!readsEverything(depth) && info.picturesLeftOut != 0) return std::nullopt;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!in.good() || !in.atEnd()) return std::nullopt;
  return record;
}

std::vector<RecordField> recordFields() {
  std::vector<RecordField> fields = {
      {"index", "u32", "always"},
      {"kind", "u8", "always"},
      {"error", "text", "error"},
      {"has", "u8", "read"},
  };
  describe<MediaInfo>(fields, "", "read");
  return fields;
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
  if (!decoded) return Next::kMalformed;
  record = std::move(*decoded);
  return Next::kRecord;
}

}  // namespace tagprobe
