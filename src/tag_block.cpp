/*
 * Writes the seven generic tag fields to the context's stream, then lets the runtime type of the
 * tag decide whether MP4 lines and a cover export follow.
 */
#include "tag_block.h"

#include <mp4tag.h>

#include "cover_export.h"
#include "mp4_lines.h"
#include "report_line.h"

namespace tagprobe {

void printTagBlock(const TagLib::Tag& tag, const ReportContext& context) {
  std::ostream& out = context.out;
  textLine(out, "-- TAG --");
  quotedLine(out, kTagFieldWidth, "title", tag.title());
  quotedLine(out, kTagFieldWidth, "artist", tag.artist());
  quotedLine(out, kTagFieldWidth, "album", tag.album());
  quotedLine(out, kTagFieldWidth, "year", tag.year());
  quotedLine(out, kTagFieldWidth, "comment", tag.comment());
  quotedLine(out, kTagFieldWidth, "track", tag.track());
  quotedLine(out, kTagFieldWidth, "genre", tag.genre());

  // The cast gives null for a tag of another type, which ends the block here.
  if (const auto* mp4 = dynamic_cast<const TagLib::MP4::Tag*>(&tag)) {
    printMp4Lines(*mp4, out);
    exportCover(*mp4, context);
  }
}

}  // namespace tagprobe
