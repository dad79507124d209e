/*
 * Turns what was read of one file into one line of JSON with a fixed set of top-level keys in a
 * fixed order, writing null where there is nothing to say. Both forms of the line run the same
 * function over a JsonWriter, one gathering into a string and the other handing pieces on, so
 * their bytes agree. That function decides which parts exist and leaves each nested value to a
 * small helper, which must write exactly one value after the key its caller has just given.
 * Nothing is kept between calls. Paths that are not UTF-8 are also carried in base64, and picture
 * types are put into words by a table.
 */
#include "report/json_report.h"

#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "report/json_writer.h"

namespace tagprobe {

namespace {

// Null means no name was given; a name that is present but empty still comes out as "".
void stringOrNull(JsonWriter& json, const std::optional<std::string>& text) {
  if (text) {
    json.string(*text);
  } else {
    json.null();
  }
}

// Text fields are written as they are, so an empty title is "" and not null; the caller writes
// null only when there is no tag at all.
void tagObject(JsonWriter& json, const TagFields& tag) {
  json.beginObject();
  json.key("title");
  json.string(tag.title);
  json.key("artist");
  json.string(tag.artist);
  json.key("album");
  json.string(tag.album);
  json.key("comment");
  json.string(tag.comment);
  json.key("genre");
  json.string(tag.genre);
  json.key("year");
  json.number(tag.year);
  json.key("track");
  json.number(tag.track);
  json.endObject();
}

void stringList(JsonWriter& json, const std::vector<std::string>& texts) {
  json.beginArray();
  for (const std::string& text : texts) json.string(text);
  json.endArray();
}

// The property map as an object. A key that comes twice (the reader sends
// each once, but a record is only bytes) keeps its first place and its last
// values, as a map filled in order would.
void propertyObject(JsonWriter& json, const std::vector<Property>& properties) {
  json.beginObject();
  // Strictly ascending keys cannot hold a duplicate, since equal neighbours fail the "<" too. That
  // one pass lets the usual sorted map be written without building the two hash tables below.
  bool ascending = true;
  for (std::size_t i = 1; i < properties.size() && ascending; ++i) {
    ascending = properties[i - 1].first < properties[i].first;
  }
  if (ascending) {
    for (const auto& [key, values] : properties) {
      // These names come from the file, so they need the escaping that key() leaves out for its
      // literals.
      json.textKey(key);
      stringList(json, values);
    }
  } else {
    // Maps each key to the index of its last entry, later ones overwriting earlier. With keys B,
    // A, B it holds B at 2 and A at 1: the loop below writes B with the values of entry 2, then A,
    // and skips the third entry. Keys that are merely unsorted come out in their given order.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < properties.size(); ++i) last[properties[i].first] = i;
    std::unordered_set<std::string_view> written;
    for (const auto& [key, values] : properties) {
      if (!written.insert(key).second) continue;
      json.textKey(key);
      stringList(json, properties[last[key]].second);
    }
  }
  json.endObject();
}

// FILES is matched to the pictures by index, so its order must be theirs; a picture past its end
// gets a null "file", as does one whose entry is empty.
void pictureList(JsonWriter& json, const MediaInfo& info,
                 const std::vector<std::optional<std::string>>& files) {
  json.beginArray();
  for (std::size_t i = 0; i < info.pictures.size(); ++i) {
    const Picture& picture = info.pictures[i];
    json.beginObject();
    json.key("type");
    if (const char* type = pictureTypeName(picture.type)) {
      json.string(type);
    } else {
      json.null();
    }
    json.key("mime");
    if (picture.mime.empty()) {
      json.null();
    } else {
      json.string(picture.mime);
    }
    json.key("description");
    json.string(picture.description);
    json.key("bytes");
    json.number(picture.size);
    json.key("sha256");
    json.string(picture.sha256);
    json.key("file");
    if (i < files.size()) {
      stringOrNull(json, files[i]);
    } else {
      json.null();
    }
    json.endObject();
  }
  json.endArray();
}

void audioObject(JsonWriter& json, const AudioFields& audio) {
  json.beginObject();
  json.key("bitrate");
  json.number(audio.bitrate);
  json.key("sampleRate");
  json.number(audio.sampleRate);
  json.key("channels");
  json.number(audio.channels);
  json.key("lengthMs");
  json.number(audio.lengthMs);
  json.key("bitsPerSample");
  if (audio.bitsPerSample) {
    json.number(*audio.bitsPerSample);
  } else {
    json.null();
  }
  json.key("codec");
  if (audio.codec.empty()) {
    json.null();
  } else {
    json.string(audio.codec);
  }
  json.key("lossless");
  // Unknown has to be told apart first, or the comparison with kYes would report it as false.
  if (audio.lossless == AudioFields::kUnknown) {
    json.null();
  } else {
    json.boolean(audio.lossless == AudioFields::kYes);
  }
  json.key("bitrateMode");
  json.string(audio.bitrateMode == AudioFields::kConstant   ? "constant"
              : audio.bitrateMode == AudioFields::kVariable ? "variable"
                                                            : "unknown");
  json.endObject();
}

void chapterList(JsonWriter& json, const std::vector<Chapter>& chapters) {
  json.beginArray();
  for (const Chapter& chapter : chapters) {
    json.beginObject();
    json.key("start_ms");
    json.number(chapter.startMs);
    json.key("end_ms");
    json.number(chapter.endMs);
    json.key("title");
    json.string(chapter.title);
    json.endObject();
  }
  json.endArray();
}

// The level has only two words here, and anything but kFull reads "structure"; the caller
// therefore writes null itself for kNone and does not come here.
void checkObject(JsonWriter& json, const StreamCheck& check, CheckLevel level) {
  json.beginObject();
  json.key("level");
  json.string(level == CheckLevel::kFull ? "full" : "structure");
  json.key("result");
  json.string(check.state == StreamCheck::kPassed   ? "passed"
              : check.state == StreamCheck::kFailed ? "failed"
                                                    : "not checked");
  json.key("says");
  if (check.says.empty()) {
    json.null();
  } else {
    json.string(check.says);
  }
  json.endObject();
}

}  // namespace

// The table is indexed by the type's number, so the order of its entries is part of their meaning:
// 3 gives "front cover".
const char* pictureTypeName(int type) {
  static constexpr const char* kNames[] = {
      "other",
      "file icon",
      "other file icon",
      "front cover",
      "back cover",
      "leaflet page",
      "media",
      "lead artist",
      "artist",
      "conductor",
      "band",
      "composer",
      "lyricist",
      "recording location",
      "during recording",
      "during performance",
      "video capture",
      "bright coloured fish",
      "illustration",
      "band logotype",
      "publisher logotype",
  };
  // Tested before the range, because each return below would give a word even to a picture that
  // has no type.
  if (type == kNoPictureType) return nullptr;
  // The negative test comes before the cast, which would otherwise turn -1 into a huge index.
  if (type < 0 || static_cast<std::size_t>(type) >= std::size(kNames)) return kNames[0];
  return kNames[type];
}

// Takes three bytes at a time as a 24-bit group and writes it as four 6-bit digits. The single
// byte 0x41 makes the group 0x410000, whose top two digits are both 16, "Q", and the two places
// without data are padded: "QQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    // Where char is signed, a byte from 0x80 up would be negative without the cast, and in the
    // later bytes of a group its sign bits would overwrite those before it.
    unsigned int group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left > 1)
      group |= static_cast<unsigned int>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += left > 1 ? kDigits[(group >> 6) & 63] : '=';
    out += left > 2 ? kDigits[group & 63] : '=';
  }
  return out;
}

namespace {

// Writes every top-level key whatever was read, so a reader of the lines can count on finding each
// one.
void writeLine(const JsonFile& file, JsonWriter& json) {
  const MediaInfo* info = file.info;
  // Null both for a file that could not be read and for one read but not recognised; the two look
  // alike in the object except for what "errors" says. Testing this pointer is what makes each
  // later dereference valid.
  const MediaInfo* recognised = info && info->recognised ? info : nullptr;
  const Mp4Fields* mp4 = recognised && recognised->mp4 ? &*recognised->mp4 : nullptr;
  json.beginObject();
  // A path may not be UTF-8: it is shown with U+FFFD for what is not, and
  // kept exactly in base64. Text the library decoded is UTF-8 already.
  json.key("path");
  json.string(file.path);
  json.key("pathBytes");
  if (isUtf8(file.path)) {
    json.null();
  } else {
    json.string(base64(file.path));
  }
  json.key("recognised");
  json.boolean(recognised != nullptr);
  json.key("format");
  if (recognised) {
    json.string(recognised->format);
  } else {
    json.null();
  }
  json.key("tag");
  if (recognised && recognised->tag) {
    tagObject(json, *recognised->tag);
  } else {
    json.null();
  }
  json.key("properties");
  if (recognised) {
    propertyObject(json, recognised->properties);
  } else {
    json.null();
  }
  json.key("mp4");
  if (mp4) {
    json.beginObject();
    json.key("grouping");
    json.string(mp4->grouping);
    json.key("composer");
    json.string(mp4->composer);
    json.key("disk");
    json.number(mp4->disk);
    json.key("bpm");
    json.number(mp4->bpm);
    json.endObject();
  } else {
    json.null();
  }
  json.key("cover");
  // An MP4 tag gets a cover object even when no cover was written: "file" is then null, while
  // "bytes" still gives the size.
  if (mp4) {
    json.beginObject();
    json.key("file");
    stringOrNull(json, file.coverFile);
    json.key("bytes");
    json.number(mp4->coverBytes());
    json.endObject();
  } else {
    json.null();
  }
  json.key("audio");
  if (recognised && recognised->audio) {
    audioObject(json, *recognised->audio);
  } else {
    json.null();
  }
  json.key("chapters");
  if (recognised && recognised->chapters) {
    chapterList(json, *recognised->chapters);
  } else {
    json.null();
  }
  json.key("pictures");
  if (recognised) {
    pictureList(json, *recognised, file.pictureFiles);
  } else {
    json.null();
  }
  json.key("check");
  // A check is shown only if the run asked for one and this file's state records that it was
  // asked; either alone gives null.
  if (recognised && file.check != CheckLevel::kNone &&
      recognised->check.state != StreamCheck::kNotAsked) {
    checkObject(json, recognised->check, file.check);
  } else {
    json.null();
  }
  json.key("errors");
  stringList(json, file.errors);
  json.key("warnings");
  stringList(json, file.warnings);
  json.endObject();
  json.newline();
  // Empties the writer's buffer now. The string form needs this before its return, since the
  // writer's destructor runs only after the returned value has been made.
  json.finish();
}

}  // namespace

std::string jsonLine(const JsonFile& file) {
  std::string out;
  out.reserve(1024);
  JsonWriter json(out);
  writeLine(file, json);
  return out;
}

// The writer keeps only a pointer to OUT, which must outlive this call's writing; each piece is
// valid only while OUT is being called with it.
void jsonLine(const JsonFile& file, const Pieces& out) {
  JsonWriter json(out);
  writeLine(file, json);
}

}  // namespace tagprobe
