#include "report/json_report.h"

#include <cstdio>
#include <iterator>

#include <nlohmann/json.hpp>

namespace tagprobe {

namespace {

using Json = nlohmann::ordered_json;

// Whether BYTES is valid UTF-8; nlohmann's dump() says so by throwing, which
// a check up front spares.
bool isUtf8(std::string_view bytes) {
  try {
    static_cast<void>(Json(bytes).dump());
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

Json tagObject(const TagFields& tag) {
  return Json{{"title", tag.title},     {"artist", tag.artist}, {"album", tag.album},
              {"comment", tag.comment}, {"genre", tag.genre},   {"year", tag.year},
              {"track", tag.track}};
}

Json pictureList(const MediaInfo& info, const std::vector<std::optional<std::string>>& files) {
  Json list = Json::array();
  for (std::size_t i = 0; i < info.pictures.size(); ++i) {
    const Picture& picture = info.pictures[i];
    const char* type = pictureTypeName(picture.type);
    const std::optional<std::string> none;
    const std::optional<std::string>& written = i < files.size() ? files[i] : none;
    list.push_back(Json{{"type", type ? Json(type) : Json(nullptr)},
                        {"mime", picture.mime.empty() ? Json(nullptr) : Json(picture.mime)},
                        {"description", picture.description},
                        {"bytes", picture.size},
                        {"sha256", picture.sha256},
                        {"file", written ? Json(*written) : Json(nullptr)}});
  }
  return list;
}

Json audioObject(const AudioFields& audio) {
  Json object{{"bitrate", audio.bitrate},
              {"sampleRate", audio.sampleRate},
              {"channels", audio.channels},
              {"lengthMs", audio.lengthMs},
              {"bitsPerSample", nullptr}};
  if (audio.bitsPerSample) object["bitsPerSample"] = *audio.bitsPerSample;
  return object;
}

// The code point of the character that JSON leaves raw but a terminal would
// obey or that would hide or reorder text, at the start of BYTES (valid
// UTF-8, as dump() makes it), with its length; 0 for any other.
unsigned int obeyed(std::string_view bytes, std::size_t& length) {
  const auto at = [&](std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U;
  };
  if (at(0) == 0x7f) return length = 1, 0x7fU;
  if (at(0) == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f) return length = 2, at(1);
  if (at(0) == 0xe2 || at(0) == 0xef) {
    const unsigned int code = ((at(0) & 0x0fU) << 12) | ((at(1) & 0x3fU) << 6) | (at(2) & 0x3fU);
    if ((code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) ||
        (code >= 0x2060 && code <= 0x2069) || code == 0xfeff) {
      return length = 3, code;
    }
  }
  return 0;
}

// TEXT, a JSON document, with DEL, the C1 controls, the bidirectional
// controls, the line and paragraph separators and the zero-width characters
// written as \uXXXX: the same values once parsed, safe on a terminal and in
// a log. They can stand only inside strings, where such an escape is valid.
std::string escapeForTerminals(std::string text) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size() && obeyed(std::string_view(text).substr(at), length) == 0) ++at;
  if (at == text.size()) return text;
  std::string out(text, 0, at);
  while (at < text.size()) {
    const unsigned int code = obeyed(std::string_view(text).substr(at), length);
    if (code == 0) {
      out += text[at++];
      continue;
    }
    char escaped[12];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
    at += length;
  }
  return out;
}

}  // namespace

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
  if (type == kNoPictureType) return nullptr;
  if (type < 0 || static_cast<std::size_t>(type) >= std::size(kNames)) return kNames[0];
  return kNames[type];
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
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

std::string jsonLine(const JsonFile& file) {
  const MediaInfo* info = file.info;
  const bool recognised = info && info->recognised;
  Json object;
  object["path"] = std::string(file.path);
  object["pathBytes"] = isUtf8(file.path) ? Json(nullptr) : Json(base64(file.path));
  object["recognised"] = recognised;
  object["format"] = recognised ? Json(info->format) : Json(nullptr);
  object["tag"] = recognised && info->tag ? tagObject(*info->tag) : Json(nullptr);
  Json properties = nullptr;
  if (recognised) {
    properties = Json::object();
    for (const auto& [key, values] : info->properties) properties[key] = values;
  }
  object["properties"] = properties;
  object["mp4"] = nullptr;
  object["cover"] = nullptr;
  if (recognised && info->mp4) {
    const Mp4Fields& mp4 = *info->mp4;
    object["mp4"] = Json{{"grouping", mp4.grouping},
                         {"composer", mp4.composer},
                         {"disk", mp4.disk},
                         {"bpm", mp4.bpm}};
    object["cover"] = Json{{"file", file.coverFile ? Json(*file.coverFile) : Json(nullptr)},
                           {"bytes", mp4.cover.size()}};
  }
  object["audio"] = recognised && info->audio ? audioObject(*info->audio) : Json(nullptr);
  Json chapters = nullptr;
  if (recognised && info->chapters) {
    chapters = Json::array();
    for (const Chapter& chapter : *info->chapters) {
      chapters.push_back(
          Json{{"start_ms", chapter.startMs}, {"end_ms", chapter.endMs}, {"title", chapter.title}});
    }
  }
  object["chapters"] = chapters;
  object["pictures"] = recognised ? pictureList(*info, file.pictureFiles) : Json(nullptr);
  object["errors"] = file.errors;
  // Text the library could not decode is already UTF-8 (U+FFFD); a path may
  // not be, and is shown with U+FFFD for what is not.
  return escapeForTerminals(object.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
}

}  // namespace tagprobe
