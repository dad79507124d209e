#include "report/json_report.h"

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
  object["errors"] = file.errors;
  // Text the library could not decode is already UTF-8 (U+FFFD); a path may
  // not be, and is shown with U+FFFD for what is not.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

}  // namespace tagprobe
