/*
 * Resolves a comma-separated list of field names and renders each field's value for one file, as
 * cell text or as a member of a one-line JSON object. parseFields settles every name to a kind
 * once; valueOf then switches on that kind and gives a Value, which both renderers read, so a cell
 * and a JSON member agree on what is there. A Value mostly borrows from the JsonFile it was made
 * from, so it has to be used up while that file's record is alive.
 */
#include "report/field_list.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "report/json_writer.h"

namespace tagprobe {

// Goes through parseFields like a list given by the user, so each name here must be one it
// accepts: a single bad one makes the whole list come back empty.
const char kDefaultFields[] =
    "path,format,title,artist,album,year,track,genre,lengthMs,bitrate,sampleRate,channels,errors";
// Used for cells only; in a JSON object several values become an array.
const char kValueSeparator[] = "; ";

namespace {

// A row ties one exact, case-sensitive spelling to its kind. kProperty has no row, since there the
// name itself is the key to look up.
struct Named {
  const char* name;
  ReportField::Kind kind;
};

// The JSON report's own names of its values, as its keys spell them.
constexpr Named kNames[] = {
    {"path", ReportField::Kind::kPath},
    {"pathBytes", ReportField::Kind::kPathBytes},
    {"recognised", ReportField::Kind::kRecognised},
    {"format", ReportField::Kind::kFormat},
    {"title", ReportField::Kind::kTitle},
    {"artist", ReportField::Kind::kArtist},
    {"album", ReportField::Kind::kAlbum},
    {"comment", ReportField::Kind::kComment},
    {"genre", ReportField::Kind::kGenre},
    {"year", ReportField::Kind::kYear},
    {"track", ReportField::Kind::kTrack},
    {"grouping", ReportField::Kind::kGrouping},
    {"composer", ReportField::Kind::kComposer},
    {"disk", ReportField::Kind::kDisk},
    {"bpm", ReportField::Kind::kBpm},
    {"cover", ReportField::Kind::kCover},
    {"bitrate", ReportField::Kind::kBitrate},
    {"sampleRate", ReportField::Kind::kSampleRate},
    {"channels", ReportField::Kind::kChannels},
    {"lengthMs", ReportField::Kind::kLengthMs},
    {"bitsPerSample", ReportField::Kind::kBitsPerSample},
    {"codec", ReportField::Kind::kCodec},
    {"lossless", ReportField::Kind::kLossless},
    {"bitrateMode", ReportField::Kind::kBitrateMode},
    {"errors", ReportField::Kind::kErrors},
    {"warnings", ReportField::Kind::kWarnings},
};

// The property map's keys are upper case; only a freeform MP4 item kept
// under its own name ("----:com.example:note") has lower case in it.
bool couldBeProperty(std::string_view name) {
  // The prefix alone decides, whatever follows it. A name shorter than five characters gives a
  // shorter substr and does not match.
  if (name.substr(0, 5) == "----:") return true;
  // Only a to z rule a name out; digits, spaces and underscores pass. "ALBUMARTIST" is taken as a
  // property, while "Title" is refused for its "itle", so that a misspelt field name is reported
  // instead of giving an empty column.
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// One value of a file's object, as the JSON has it.
struct Value {
  // The kind tells which member below holds the value; the others keep their defaults and mean
  // nothing.
  enum class Kind : unsigned char { kNull, kFlag, kNumber, kText, kTexts } kind = Kind::kNull;
  bool flag = false;
  long long number = 0;
  std::string_view text;  // borrowed from the file's record, unless OWNS
  // Borrowed as well. It is set wherever the kind is kTexts, and the renderers dereference it
  // without a check.
  const std::vector<std::string>* texts = nullptr;
  bool owns = false;
  std::string owned;  // the text, where it is made here
  // The view of the owned text is made on demand rather than stored: a short string keeps its
  // characters inside the object, so a stored view would dangle once the Value is moved or copied.
  std::string_view shown() const { return owns ? std::string_view(owned) : text; }
};

Value number(long long value) {
  Value out;
  out.kind = Value::Kind::kNumber;
  out.number = value;
  return out;
}

Value text(std::string_view value) {
  Value out;
  out.kind = Value::Kind::kText;
  out.text = value;
  return out;
}

// Null when the map lacks KEY, which is compared exactly, case included. Otherwise the pointer
// leads into INFO and lives as long as it does.
const std::vector<std::string>* propertyValues(const MediaInfo& info, std::string_view key) {
  // The reader sends the map sorted; a record that is not keeps the last.
  const std::vector<std::string>* found = nullptr;
  // Runs to the end instead of stopping at the first match: with two "GENRE" entries, the second
  // one's values are the result.
  for (const Property& property : info.properties) {
    if (property.first == key) found = &property.second;
  }
  return found;
}

// OUT starts as null, and returning it untouched is how a case says that the file has no such
// value.
Value valueOf(const ReportField& field, const JsonFile& file) {
  // A file not recognised counts as having no record, and the three pointers below follow from
  // this one. Its title, bitrate and properties are then all null, while its path, errors and
  // warnings, which come from FILE itself, still show.
  const MediaInfo* info = file.info && file.info->recognised ? file.info : nullptr;
  const TagFields* tag = info && info->tag ? &*info->tag : nullptr;
  const Mp4Fields* mp4 = info && info->mp4 ? &*info->mp4 : nullptr;
  const AudioFields* audio = info && info->audio ? &*info->audio : nullptr;
  Value out;
  switch (field.kind) {
    case ReportField::Kind::kPath:
      return text(file.path);
    case ReportField::Kind::kPathBytes:
      // Null for a path that is UTF-8, which the path field already gives exactly. For another
      // path the raw bytes are kept as base64, made here and therefore owned.
      if (isUtf8(file.path)) return out;
      out.kind = Value::Kind::kText;
      out.owns = true;
      out.owned = base64(file.path);
      return out;
    case ReportField::Kind::kRecognised:
      out.kind = Value::Kind::kFlag;
      // False rather than null when there is no record.
      out.flag = info != nullptr;
      return out;
    case ReportField::Kind::kFormat:
      return info ? text(info->format) : out;
    case ReportField::Kind::kTitle:
      return tag ? text(tag->title) : out;
    case ReportField::Kind::kArtist:
      return tag ? text(tag->artist) : out;
    case ReportField::Kind::kAlbum:
      return tag ? text(tag->album) : out;
    case ReportField::Kind::kComment:
      return tag ? text(tag->comment) : out;
    case ReportField::Kind::kGenre:
      return tag ? text(tag->genre) : out;
    case ReportField::Kind::kYear:
      return tag ? number(tag->year) : out;
    case ReportField::Kind::kTrack:
      return tag ? number(tag->track) : out;
    case ReportField::Kind::kGrouping:
      return mp4 ? text(mp4->grouping) : out;
    case ReportField::Kind::kComposer:
      return mp4 ? text(mp4->composer) : out;
    case ReportField::Kind::kDisk:
      return mp4 ? number(mp4->disk) : out;
    case ReportField::Kind::kBpm:
      return mp4 ? number(mp4->bpm) : out;
    case ReportField::Kind::kCover:
      return mp4 && file.coverFile ? text(*file.coverFile) : out;
    case ReportField::Kind::kBitrate:
      return audio ? number(audio->bitrate) : out;
    case ReportField::Kind::kSampleRate:
      return audio ? number(audio->sampleRate) : out;
    case ReportField::Kind::kChannels:
      return audio ? number(audio->channels) : out;
    case ReportField::Kind::kLengthMs:
      return audio ? number(audio->lengthMs) : out;
    case ReportField::Kind::kBitsPerSample:
      return audio && audio->bitsPerSample ? number(*audio->bitsPerSample) : out;
    case ReportField::Kind::kCodec:
      // An empty codec is null, whereas an empty title stays an empty text. JSON tells the two
      // apart; a cell is empty for both.
      return audio && !audio->codec.empty() ? text(audio->codec) : out;
    case ReportField::Kind::kLossless:
      // Three states go into a flag: unknown becomes null, so that it is not read as false.
      if (!audio || audio->lossless == AudioFields::kUnknown) return out;
      out.kind = Value::Kind::kFlag;
      out.flag = audio->lossless == AudioFields::kYes;
      return out;
    case ReportField::Kind::kBitrateMode:
      if (!audio) return out;
      // Here unknown is a word of its own, and null means no audio properties. The literals are
      // static, so borrowing them is fine.
      return text(audio->bitrateMode == AudioFields::kConstant   ? "constant"
                  : audio->bitrateMode == AudioFields::kVariable ? "variable"
                                                                 : "unknown");
    case ReportField::Kind::kErrors:
      // Never null: a file without errors gives an empty list.
      out.kind = Value::Kind::kTexts;
      out.texts = &file.errors;
      return out;
    case ReportField::Kind::kWarnings:
      out.kind = Value::Kind::kTexts;
      out.texts = &file.warnings;
      return out;
    case ReportField::Kind::kProperty:
      // A key the file lacks leaves the value null, which is distinct from a key with an empty
      // list.
      if (!info) return out;
      if (const std::vector<std::string>* values = propertyValues(*info, field.name)) {
        out.kind = Value::Kind::kTexts;
        out.texts = values;
      }
      return out;
  }
  // Each case above returns; a kind outside the enumerators would end up here as null.
  return out;
}

void appendNumber(std::string& out, long long value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room and its error code is not looked at. No terminator is written; the length
  // comes from the end pointer.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

// ERROR must be empty on entry, because it is tested after each name: an old message would fail
// even a valid list.
std::vector<ReportField> parseFields(std::string_view list, std::string& error) {
  std::vector<ReportField> fields;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    ReportField field;
    field.name = std::string(name);
    const auto known = std::find_if(std::begin(kNames), std::end(kNames),
                                    [&](const Named& named) { return name == named.name; });
    if (name.empty()) {
      error = "an empty field name";
    } else if (known != std::end(kNames)) {
      field.kind = known->kind;
    } else if (couldBeProperty(name)) {
      field.kind = ReportField::Kind::kProperty;
    } else {
      error = "unknown field '" + field.name + "'";
    }
    // Names are compared as spelt, so "title" and "TITLE" may stand together: one is the tag's
    // field, the other a property. A repeated name would give the JSON object the same key twice.
    if (error.empty() && std::any_of(fields.begin(), fields.end(), [&](const ReportField& other) {
          return other.name == name;
        })) {
      error = "field '" + field.name + "' given twice";
    }
    if (!error.empty()) return {};
    fields.push_back(std::move(field));
    if (comma == std::string_view::npos) return fields;
    // A comma at the very end leaves an empty rest, which the next round refuses as an empty name:
    // "title," fails just as "title,,year" does.
    list.remove_prefix(comma + 1);
  }
}

bool needsProperties(const std::vector<ReportField>& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const ReportField& field) {
    return field.kind == ReportField::Kind::kProperty;
  });
}

std::string fieldText(const ReportField& field, const JsonFile& file) {
  std::string out;
  appendFieldText(out, field, file);
  return out;
}

// Adds the bare value, with no quoting for a table; null adds nothing.
void appendFieldText(std::string& out, const ReportField& field, const JsonFile& file) {
  const Value value = valueOf(field, file);
  switch (value.kind) {
    case Value::Kind::kNull:
      break;
    case Value::Kind::kFlag:
      out += value.flag ? "true" : "false";
      break;
    case Value::Kind::kNumber:
      appendNumber(out, value.number);
      break;
    case Value::Kind::kText:
      appendValidUtf8(out, value.shown());
      break;
    case Value::Kind::kTexts:
      // The separator goes before every value but the first: "a" and "b" give "a; b", and an empty
      // list gives an empty cell.
      for (std::size_t i = 0; i < value.texts->size(); ++i) {
        if (i > 0) out += kValueSeparator;
        appendValidUtf8(out, (*value.texts)[i]);
      }
      break;
  }
}

namespace {

// Both overloads of jsonFieldsLine come through here, so the string and the pieces hold the same
// line.
void writeFieldsLine(const std::vector<ReportField>& fields, const JsonFile& file,
                     JsonWriter& json) {
  json.beginObject();
  for (const ReportField& field : fields) {
    json.textKey(field.name);
    // Kept in a local for the whole round, since the text of pathBytes lives inside it.
    const Value value = valueOf(field, file);
    switch (value.kind) {
      case Value::Kind::kNull:
        json.null();
        break;
      case Value::Kind::kFlag:
        json.boolean(value.flag);
        break;
      case Value::Kind::kNumber:
        json.number(value.number);
        break;
      case Value::Kind::kText:
        json.string(value.shown());
        break;
      case Value::Kind::kTexts:
        json.beginArray();
        for (const std::string& each : *value.texts) json.string(each);
        json.endArray();
        break;
    }
  }
  json.endObject();
  json.newline();
  json.finish();
}

}  // namespace

std::string jsonFieldsLine(const std::vector<ReportField>& fields, const JsonFile& file) {
  std::string out;
  // A starting size only; a longer line grows the string.
  out.reserve(256);
  JsonWriter json(out);
  writeFieldsLine(fields, file, json);
  return out;
}

void jsonFieldsLine(const std::vector<ReportField>& fields, const JsonFile& file,
                    const Pieces& out) {
  JsonWriter json(out);
  writeFieldsLine(fields, file, json);
}

}  // namespace tagprobe
