/*
 * Looks up four MP4 items by atom name and hands them to quotedLine() in a fixed order, an absent
 * one as empty text or 0.
 */
#include "mp4_lines.h"

#include <cstdint>

#include "mp4_items.h"
#include "report_line.h"

namespace tagprobe {

namespace {

TagLib::String textItem(const TagLib::MP4::Tag& tag, const char* key) {
  const TagLib::MP4::Item* item = findItem(tag, key);
  return item ? item->toStringList().toString(", ") : TagLib::String();
}

// Keeps the low 16 bits as unsigned: -1 becomes 65535, not 4294967295.
unsigned int asStored16(int value) {
  return static_cast<std::uint16_t>(static_cast<unsigned int>(value));
}

}  // namespace

// \251 is octal for the single byte 0xA9 that begins the atom name.
TagLib::String grouping(const TagLib::MP4::Tag& tag) { return textItem(tag, "\251grp"); }

TagLib::String composer(const TagLib::MP4::Tag& tag) { return textItem(tag, "\251wrt"); }

unsigned int disk(const TagLib::MP4::Tag& tag) {
  const TagLib::MP4::Item* item = findItem(tag, "disk");
  // Only the pair's first number is used; a stored 0 looks the same as no item.
  return item ? asStored16(item->toIntPair().first) : 0;
}

unsigned int bpm(const TagLib::MP4::Tag& tag) {
  const TagLib::MP4::Item* item = findItem(tag, "tmpo");
  return item ? asStored16(item->toInt()) : 0;
}

void printMp4Lines(const TagLib::MP4::Tag& tag, std::ostream& out) {
  quotedLine(out, kTagFieldWidth, "grouping", grouping(tag));
  quotedLine(out, kTagFieldWidth, "composer", composer(tag));
  quotedLine(out, kTagFieldWidth, "disk", disk(tag));
  quotedLine(out, kTagFieldWidth, "bpm", bpm(tag));
}

}  // namespace tagprobe
