#include "report/json_report.h"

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
    const bool written = i < files.size() && files[i];
    list.push_back(Json{{"type", type ? Json(type) : Json(nullptr)},
                        {"mime", picture.mime.empty() ? Json(nullptr) : Json(picture.mime)},
                        {"description", picture.description},
                        {"bytes", picture.size},
                        {"sha256", picture.sha256},
                        {"file", written ? Json(*files[i]) : Json(nullptr)}});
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
  object["pictures"] = recognised ? pictureList(*info, file.pictureFiles) : Json(nullptr);
  object["errors"] = file.errors;
  // Text the library could not decode is already UTF-8 (U+FFFD); a path may
  // not be, and is shown with U+FFFD for what is not.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

}  // namespace tagprobe
