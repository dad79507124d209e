#include "media_reader.h"

#include <fileref.h>
#include <mp4tag.h>
#include <tag.h>

#include <cctype>
#include <new>

#include "diagnostics.h"
#include "mp4_fields.h"
#include "read_stream.h"
#include "taglib_compat.h"

namespace tagprobe {

namespace {

TagFields readTag(const TagLib::Tag& tag) {
  TagFields fields;
  fields.title = tag.title().to8Bit(true);
  fields.artist = tag.artist().to8Bit(true);
  fields.album = tag.album().to8Bit(true);
  fields.year = tag.year();
  fields.comment = tag.comment().to8Bit(true);
  fields.track = tag.track();
  fields.genre = tag.genre().to8Bit(true);
  return fields;
}

AudioFields readAudio(const TagLib::AudioProperties& properties) {
  AudioFields fields;
  fields.bitrate = properties.bitrate();
  fields.sampleRate = properties.sampleRate();
  fields.channels = properties.channels();
  fields.lengthSeconds = playingSeconds(properties);
  return fields;
}

}  // namespace

MediaInfo readMedia(TagLib::IOStream& stream) {
  const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
  MediaInfo info;
  if (file.isNull()) return info;
  info.recognised = true;
  if (const TagLib::Tag* tag = file.tag()) {
    info.tag = readTag(*tag);
    if (const auto* mp4 = dynamic_cast<const TagLib::MP4::Tag*>(tag)) {
      info.mp4 = readMp4Fields(*mp4);
    }
  }
  if (const TagLib::AudioProperties* properties = file.audioProperties()) {
    info.audio = readAudio(*properties);
  }
  return info;
}

FileRead readFile(const char* path, OpenedFile file, bool details) {
  static_cast<void>(details);
  FileRead read;
  try {
    if (!file.fd) {
      file = openInput(path, read.error);
      if (!file.fd) return read;
    }
    ReadStream stream(std::move(file.fd), file.size, path);
    read.info = readMedia(stream);
    if (stream.error() != 0) {
      read.info = MediaInfo{};
      read.error = errorText(stream.error());
    }
  } catch (const std::bad_alloc&) {
    // The worker's address space is capped, so a file that asks the library
    // for absurd amounts of memory ends up here instead of swamping the host.
    read = FileRead{};
    read.error = "out of memory";
    read.outOfMemory = true;
  }
  return read;
}

std::vector<std::string> mediaExtensions() {
  std::vector<std::string> extensions;
  for (const TagLib::String& extension : TagLib::FileRef::defaultFileExtensions()) {
    extensions.push_back(extension.upper().to8Bit(true));
    for (char& c : extensions.back()) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return extensions;
}

std::string libraryVersion() { return runtimeLibraryVersion(); }

}  // namespace tagprobe
