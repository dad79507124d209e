#include "tag_block.h"

#include <mp4tag.h>

#include "cover_export.h"
#include "mp4_lines.h"
#include "output.h"
#include "report_line.h"

namespace tagprobe {

void printTagBlock(const TagLib::Tag& tag, std::ostream& out, Diagnostics& diagnostics) {
  out << "-- TAG --";
  endLine(out);
  quotedLine(out, "title    - \"", tag.title());
  quotedLine(out, "artist   - \"", tag.artist());
  quotedLine(out, "album    - \"", tag.album());
  quotedLine(out, "year     - \"", tag.year());
  quotedLine(out, "comment  - \"", tag.comment());
  quotedLine(out, "track    - \"", tag.track());
  quotedLine(out, "genre    - \"", tag.genre());

  if (const auto* mp4 = dynamic_cast<const TagLib::MP4::Tag*>(&tag)) {
    printMp4Lines(*mp4, out);
    exportCover(*mp4, out, diagnostics);
  }
}

}  // namespace tagprobe
