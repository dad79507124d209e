// The floor the tool is measured against: the same library opens and reads and
// the same cover writes as the tool, but every report collected in memory and
// written once at the end, in one process, with no per-line flush.
#include <fcntl.h>
#include <unistd.h>

#include <fileref.h>
#include <mp4tag.h>

#include <charconv>
#include <string>

#include "audio_block.h"
#include "cover_export.h"
#include "mp4_lines.h"
#include "replace_file.h"
#include "taglib_compat.h"

namespace {

void append(std::string& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void append(std::string& out, const TagLib::String& text) { out += text.to8Bit(true); }

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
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
        append(out, tagprobe::grouping(*mp4));
        append(out, tagprobe::composer(*mp4));
        append(out, tagprobe::disk(*mp4));
        append(out, tagprobe::bpm(*mp4));
        const std::string name = tagprobe::coverFileName(*tag);
        const TagLib::ByteVector bytes = tagprobe::cover(*mp4);
        tagprobe::replaceFile(AT_FDCWD, name, bytes.data(), bytes.size());
        out += name;
      }
    }
    if (const TagLib::AudioProperties* properties = file.audioProperties()) {
      append(out, properties->bitrate());
      append(out, properties->sampleRate());
      append(out, properties->channels());
      const tagprobe::MinutesSeconds length =
          tagprobe::splitLength(tagprobe::playingSeconds(*properties));
      append(out, length.minutes);
      append(out, tagprobe::formatSeconds(length.seconds));
    }
  }
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (written <= 0) return 1;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}
