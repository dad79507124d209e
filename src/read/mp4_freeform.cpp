/*
 * Goes through a tag's freeform items, works out the property key for each, and collects the
 * values of those the property map has no values for or reports as unsupported. A separate step
 * then merges such a list into properties sorted by key. Both steps keep to the limits on values
 * per property, and the merge also to the limit on properties.
 */
#include "read/mp4_freeform.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "read/library_text.h"

namespace tagprobe {

namespace {

// sizeof counts the closing NUL, hence the "- 1" wherever the length of this prefix is needed.
constexpr char kFreeform[] = "----:";
constexpr char kItunes[] = "com.apple.iTunes";

// The iTunes names the library maps to properties, and those of ReplayGain
// and AcoustID that it does not (1.13), by the key other formats use.
constexpr struct {
  const char* name;
  const char* key;
} kItunesNames[] = {
    {"MusicBrainz Track Id", "MUSICBRAINZ_TRACKID"},
    {"MusicBrainz Artist Id", "MUSICBRAINZ_ARTISTID"},
    {"MusicBrainz Album Id", "MUSICBRAINZ_ALBUMID"},
    {"MusicBrainz Album Artist Id", "MUSICBRAINZ_ALBUMARTISTID"},
    {"MusicBrainz Release Group Id", "MUSICBRAINZ_RELEASEGROUPID"},
    {"MusicBrainz Work Id", "MUSICBRAINZ_WORKID"},
    {"MusicBrainz Release Track Id", "MUSICBRAINZ_RELEASETRACKID"},
    {"MusicBrainz Album Release Country", "RELEASECOUNTRY"},
    {"MusicBrainz Album Status", "RELEASESTATUS"},
    {"MusicBrainz Album Type", "RELEASETYPE"},
    {"MusicIP PUID", "MUSICIP_PUID"},
    {"Acoustid Id", "ACOUSTID_ID"},
    {"Acoustid Fingerprint", "ACOUSTID_FINGERPRINT"},
    {"replaygain_track_gain", "REPLAYGAIN_TRACK_GAIN"},
    {"replaygain_track_peak", "REPLAYGAIN_TRACK_PEAK"},
    {"replaygain_album_gain", "REPLAYGAIN_ALBUM_GAIN"},
    {"replaygain_album_peak", "REPLAYGAIN_ALBUM_PEAK"},
    {"originaldate", "ORIGINALDATE"},
    {"ARTISTS", "ARTISTS"},
    {"ASIN", "ASIN"},
    {"LABEL", "LABEL"},
    {"CATALOGNUMBER", "CATALOGNUMBER"},
    {"BARCODE", "BARCODE"},
    {"ISRC", "ISRC"},
    {"SCRIPT", "SCRIPT"},
    {"LANGUAGE", "LANGUAGE"},
    {"LICENSE", "LICENSE"},
    {"MEDIA", "MEDIA"},
    {"CONDUCTOR", "CONDUCTOR"},
    {"REMIXER", "REMIXER"},
    {"ENGINEER", "ENGINEER"},
    {"PRODUCER", "PRODUCER"},
    {"DJMIXER", "DJMIXER"},
    {"MIXER", "MIXER"},
    {"SUBTITLE", "SUBTITLE"},
    {"DISCSUBTITLE", "DISCSUBTITLE"},
    {"LYRICIST", "LYRICIST"},
    {"MOOD", "MOOD"},
};

// The form of std::equal with both ends gives false for different lengths, so a name that only
// begins like a known one does not match.
bool sameLetters(const std::string& a, const char* b) {
  return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b),
                    [](char x, char y) {
                      return std::tolower(static_cast<unsigned char>(x)) ==
                             std::tolower(static_cast<unsigned char>(y));
                    });
}

// The property key for the freeform item KEY ("----:MEAN:NAME").
std::string propertyKey(const std::string& key) {
  // The first colon after the prefix ends MEAN; later ones belong to the name. In
  // "----:com.apple.iTunes:Acoustid Id" it is at 21, so the 16 characters from 5 are compared with
  // kItunes, and the name "Acoustid Id" gives "ACOUSTID_ID".
  const std::size_t colon = key.find(':', sizeof kFreeform - 1);
  if (colon != std::string::npos &&
      key.compare(sizeof kFreeform - 1, colon - (sizeof kFreeform - 1), kItunes) == 0) {
    const std::string name = key.substr(colon + 1);
    for (const auto& known : kItunesNames) {
      if (sameLetters(name, known.name)) return known.key;
    }
  }
  // Another MEAN, an unknown name or a key without a second colon keeps its full spelling, so it
  // cannot be mistaken for a usual property.
  return key;
}

// Text and byte values are both asked for, because the item may be stored either way. They share
// one limit, so the second loop adds only what the first left room for.
std::vector<std::string> itemValues(const TagLib::MP4::Item& item) {
  std::vector<std::string> values;
  for (const TagLib::String& value : item.toStringList()) {
    if (values.size() == kMaxPropertyValues) break;
    values.push_back(utf8Text(value));
  }
  for (const TagLib::ByteVector& value : item.toByteVectorList()) {
    if (values.size() == kMaxPropertyValues) break;
    values.push_back(utf8Text(TagLib::String(value, TagLib::String::UTF8)));
  }
  return values;
}

}  // namespace

std::vector<Property> freeformProperties(const TagLib::MP4::Tag& tag,
                                         const TagLib::PropertyMap& map) {
  std::vector<Property> extra;
  for (const auto& [itemKey, item] : tag.itemMap()) {
    const std::string key = utf8Text(itemKey);
    if (key.compare(0, sizeof kFreeform - 1, kFreeform) != 0) continue;
    const std::string property = propertyKey(key);
    // What the library put into the map with its values, unless it said it
    // could not.
    const bool unsupported = map.unsupportedData().contains(itemKey);
    const auto mapped = map.find(TagLib::String(property, TagLib::String::UTF8));
    if (!unsupported && mapped != map.end() && !mapped->second.isEmpty()) continue;
    std::vector<std::string> values = itemValues(item);
    // An item that yields neither text nor bytes would otherwise become a property without values.
    if (values.empty()) continue;
    extra.emplace_back(property, std::move(values));
  }
  return extra;
}

void mergeProperties(std::vector<Property>& properties, std::vector<Property> extra) {
  for (Property& add : extra) {
    // Finds the first key not less than the new one, which is both where an equal key would be and
    // where a new one belongs. It is searched afresh for each property, since an insertion
    // invalidates earlier iterators. Two entries of EXTRA with one key thus end up as one
    // property.
    const auto at = std::lower_bound(
        properties.begin(), properties.end(), add.first,
        [](const Property& property, const std::string& key) { return property.first < key; });
    if (at != properties.end() && at->first == add.first) {
      for (std::string& value : add.second) {
        if (at->second.size() == kMaxPropertyValues) break;
        at->second.push_back(std::move(value));
      }
    } else if (properties.size() < kMaxProperties) {
      // Inserting at the lower bound keeps the list sorted for the next search. Once the list is
      // full, new keys are dropped, while values for keys already there are still added.
      properties.insert(at, std::move(add));
    }
  }
}

}  // namespace tagprobe
