/*
 * Looks up a handful of items in the tag's item map and turns each into a plain string or number.
 * All lookups go through findItem(), so an absent item leaves its text empty and its number as
 * Mp4Fields initialises it.
 */
#include "read/mp4_fields.h"

#include <mp4coverart.h>

#include <cstdint>

#include "read/library_text.h"

namespace tagprobe {

namespace {

std::string textItem(const TagLib::MP4::Tag& tag, const char* key) {
  const TagLib::MP4::Item* item = findItem(tag, key);
  return item ? utf8Text(item->toStringList().toString(", ")) : std::string();
}

// Undoes the sign: a stored 65535 handed over as -1 becomes 65535 again.
unsigned int asStored16(int value) {
  return static_cast<std::uint16_t>(static_cast<unsigned int>(value));
}

std::string firstCover(const TagLib::MP4::Tag& tag) {
  const TagLib::MP4::Item* item = findItem(tag, "covr");
  if (!item) return {};
  const TagLib::MP4::CoverArtList covers = item->toCoverArtList();
  if (covers.isEmpty()) return {};
  const TagLib::ByteVector bytes = covers.front().data();
  return std::string(bytes.data(), bytes.size());
}

}  // namespace

// The pointer leads into the tag's own map, so it is good only while the tag lives and its items
// are unchanged.
const TagLib::MP4::Item* findItem(const TagLib::MP4::Tag& tag, const char* key) {
  const TagLib::MP4::ItemMap& items = tag.itemMap();
  const auto found = items.find(key);
  return found == items.end() ? nullptr : &found->second;
}

Mp4Fields readMp4Fields(const TagLib::MP4::Tag& tag) {
  Mp4Fields fields;
  fields.grouping = textItem(tag, "\251grp");
  fields.composer = textItem(tag, "\251wrt");
  if (const TagLib::MP4::Item* item = findItem(tag, "disk")) {
    fields.disk = asStored16(item->toIntPair().first);
  }
  if (const TagLib::MP4::Item* item = findItem(tag, "tmpo")) fields.bpm = asStored16(item->toInt());
  fields.cover = firstCover(tag);
  return fields;
}

}  // namespace tagprobe
