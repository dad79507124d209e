// The floor the tool is measured against: the same library opens and reads and
// the same cover writes as the tool, but every report collected in memory and
// written once at the end, in one process, with no per-line flush. With
// --properties first, it also reads each file's whole property map, as a
// JSON report does: what the library alone adds for that.
#include <fcntl.h>
#include <unistd.h>

#include <fileref.h>
#include <mp4tag.h>
#include <tpropertymap.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "common/playing_time.h"
#include "read/format_seconds.h"
#include "read/mp4_fields.h"
#include "read/taglib_compat.h"
#include "write/replace_file.h"

namespace {

void append(std::string& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void append(std::string& out, const TagLib::String& text) { out += text.to8Bit(true); }

void append(std::string& out, const std::string& text) { out += text; }

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  const bool properties = argc > 1 && std::strcmp(argv[1], "--properties") == 0;
  for (int i = properties ? 2 : 1; i < argc; ++i) {
    out += argv[i];
    out += '\n';
    const TagLib::FileRef file(argv[i], true, TagLib::AudioProperties::Average);
    if (file.isNull()) continue;
    if (const TagLib::Tag* tag = file.tag()) {
      append(out, tag->title());
      append(out, tag->artist());
      append(out, tag->album());
      append(out, tag->year());
      append(out, tag->comment());
      append(out, tag->track());
      append(out, tag->genre());
      if (const auto* mp4 = dynamic_cast<const TagLib::MP4::Tag*>(tag)) {
        const tagprobe::Mp4Fields fields = tagprobe::readMp4Fields(*mp4);
        append(out, fields.grouping);
        append(out, fields.composer);
        append(out, fields.disk);
        append(out, fields.bpm);
        std::string name = tag->title().to8Bit(true) + '_' + tag->artist().to8Bit(true) + '_' +
                           tag->album().to8Bit(true);
        std::replace(name.begin(), name.end(), '/', '_');
        tagprobe::replaceFile(AT_FDCWD, name, fields.cover.data(), fields.cover.size());
        out += name;
      }
    }
    if (const TagLib::AudioProperties* audio = file.audioProperties()) {
      append(out, audio->bitrate());
      append(out, audio->sampleRate());
      append(out, audio->channels());
      const tagprobe::MinutesSeconds length =
          tagprobe::splitLength(tagprobe::playingSeconds(*audio));
      append(out, length.minutes);
      append(out, tagprobe::formatSeconds(length.seconds));
    }
    if (properties) {
      for (const auto& [key, values] : file.file()->properties()) {
        append(out, key);
        for (const TagLib::String& value : values) append(out, value);
      }
    }
  }
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (written <= 0) return 1;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}
