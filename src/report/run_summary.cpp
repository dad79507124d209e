/*
 * Adds up one run, file by file, and renders the totals as words or as JSON. Each file adds one to
 * the file count and one to a format, and a failed one also adds to a reason, so the format counts
 * sum to the files. The warnings are not gathered here: they must be set before either rendering,
 * or they show as 0.
 */
#include "report/run_summary.h"

#include <cstdio>

#include "report/json_writer.h"

namespace tagprobe {

void RunSummary::count(std::map<std::string, std::uint64_t>& counts, std::string_view kind) {
  std::string key(kind);
  // Only a new kind is diverted: one already in the map keeps its own count when the map is full.
  // "other" itself may become the 65th key.
  if (counts.find(key) == counts.end() && counts.size() >= kMostKinds) key = "other";
  ++counts[key];
}

void RunSummary::addFile(const FileRead* read, std::string_view failure) {
  ++files_;
  if (!failure.empty()) {
    ++failed_;
    count(reasons_, failure);
  }
  // Null when there is no read, the read has an error or the content was not recognised; such a
  // file is counted under the empty format. Its bytes, if it was read, are still added below.
  const MediaInfo* info =
      read && read->error.empty() && read->info.recognised ? &read->info : nullptr;
  count(formats_, info ? std::string_view(info->format) : std::string_view());
  if (read) bytes_ += read->fileBytes;
  // Lengths of zero or less are skipped, since a negative one would wrap to a huge unsigned value.
  if (info && info->audio && info->audio->lengthMs > 0) {
    lengthMs_ += static_cast<std::uint64_t>(info->audio->lengthMs);
  }
}

// The division drops the fraction: 3725999 ms give 3725 seconds, shown as 1:02:05.
std::string playingTime(std::uint64_t milliseconds) {
  const std::uint64_t seconds = milliseconds / 1000;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  }
  return text;
}

namespace {

std::string plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "3 MPEG, 1 MP4": each kind with its count, largest first; ties in order,
// the kind without a name (NONE) last.
std::string counted(const std::map<std::string, std::uint64_t>& counts, const char* none) {
  // Equal counts keep their order of insertion, which is the map's key order. With MPEG 3, FLAC 2
  // and the empty kind 2, the result is "3 MPEG, 2 FLAC, 2 " and then NONE.
  std::multimap<std::uint64_t, std::string, std::greater<>> byCount;
  for (const auto& [kind, n] : counts) {
    if (!kind.empty()) byCount.emplace(n, kind);
  }
  if (const auto unnamed = counts.find(""); unnamed != counts.end()) {
    byCount.emplace(unnamed->second, none);
  }
  std::string out;
  for (const auto& [n, kind] : byCount) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + kind;
  }
  return out;
}

}  // namespace

std::string RunSummary::text() const {
  std::string out = "summary: " + plural(files_, "file", "files") + " reported, " +
                    std::to_string(failed_) + " failed, " +
                    plural(warnings_, "warning", "warnings") + "\n";
  // An empty reason is never counted, so no name is needed for it.
  if (!reasons_.empty()) out += "failed: " + counted(reasons_, "") + "\n";
  if (!formats_.empty()) out += "formats: " + counted(formats_, "not recognised") + "\n";
  out += "playing time: " + playingTime(lengthMs_) + "\n";
  out += "bytes read: " + std::to_string(bytes_) + "\n";
  return out;
}

std::string RunSummary::json() const {
  std::string out;
  JsonWriter json(out);
  // Kinds come out in key order, not by count, and a map without entries still gives an empty
  // object.
  const auto counts = [&](const std::map<std::string, std::uint64_t>& kinds) {
    json.beginObject();
    for (const auto& [kind, n] : kinds) {
      json.textKey(kind);
      json.number(n);
    }
    json.endObject();
  };
  json.beginObject();
  json.key("files");
  json.number(files_);
  json.key("failed");
  json.number(failed_);
  json.key("failedBy");
  counts(reasons_);
  json.key("warnings");
  json.number(warnings_);
  json.key("formats");
  counts(formats_);
  json.key("lengthMs");
  json.number(lengthMs_);
  json.key("bytes");
  json.number(bytes_);
  json.endObject();
  json.finish();
  out += '\n';
  return out;
}

}  // namespace tagprobe
