#include "mp4_lines.h"

#include <cstdint>

#include <mp4coverart.h>
#include <mp4item.h>

#include "report_line.h"

namespace tagprobe {

namespace {

// The item under KEY, or null. Tag::item() is no substitute: for a missing key
// it gives an item whose numbers were never initialised.
const TagLib::MP4::Item* findItem(const TagLib::MP4::Tag& tag, const char* key) {
  const TagLib::MP4::ItemMap& items = tag.itemMap();
  const auto found = items.find(key);
  return found == items.end() ? nullptr : &found->second;
}

TagLib::String textItem(const TagLib::MP4::Tag& tag, const char* key) {
  const TagLib::MP4::Item* item = findItem(tag, key);
  return item ? item->toStringList().toString(", ") : TagLib::String();
}

unsigned int asStored16(int value) {
  return static_cast<std::uint16_t>(static_cast<unsigned int>(value));
}

}  // namespace

TagLib::String grouping(const TagLib::MP4::Tag& tag) { return textItem(tag, "\251grp"); }

TagLib::String composer(const TagLib::MP4::Tag& tag) { return textItem(tag, "\251wrt"); }

unsigned int disk(const TagLib::MP4::Tag& tag) {
  const TagLib::MP4::Item* item = findItem(tag, "disk");
  return item ? asStored16(item->toIntPair().first) : 0;
}

unsigned int bpm(const TagLib::MP4::Tag& tag) {
  const TagLib::MP4::Item* item = findItem(tag, "tmpo");
  return item ? asStored16(item->toInt()) : 0;
}

TagLib::ByteVector cover(const TagLib::MP4::Tag& tag) {
  const TagLib::MP4::Item* item = findItem(tag, "covr");
  if (!item) return TagLib::ByteVector();
  const TagLib::MP4::CoverArtList covers = item->toCoverArtList();
  return covers.isEmpty() ? TagLib::ByteVector() : covers.front().data();
}

void printMp4Lines(const TagLib::MP4::Tag& tag, std::ostream& out) {
  quotedLine(out, "grouping - \"", grouping(tag));
  quotedLine(out, "composer - \"", composer(tag));
  quotedLine(out, "disk     - \"", disk(tag));
  quotedLine(out, "bpm      - \"", bpm(tag));
}

}  // namespace tagprobe
