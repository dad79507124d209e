#include "read/mp4_freeform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/media_edit.h"

namespace tagprobe {
namespace {

using testing_support::utf8;

// The key a freeform item is reported under: the usual key for a name iTunes
// owns, whatever its case, and only under iTunes' own mean; else the item's
// own, so that another tagger's field of the same name keeps its meaning.
TEST(Mp4Freeform, AKnownNameTakesTheUsualKeyOnlyUnderTheItunesMean) {
  const struct {
    const char* item;
    const char* key;
  } cases[] = {
      {"----:com.apple.iTunes:LABEL", "LABEL"},
      {"----:com.apple.iTunes:label", "LABEL"},
      {"----:com.apple.iTunes:replaygain_track_gain", "REPLAYGAIN_TRACK_GAIN"},
      {"----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_GAIN"},
      {"----:com.apple.iTunes:MusicBrainz Track Id", "MUSICBRAINZ_TRACKID"},
      {"----:com.apple.iTunes:Acoustid Id", "ACOUSTID_ID"},
      {"----:com.apple.iTunes:FOO", "----:com.apple.iTunes:FOO"},
      {"----:com.apple.iTunes:LABELS", "----:com.apple.iTunes:LABELS"},
      {"----:com.example.tagger:LABEL", "----:com.example.tagger:LABEL"},
      {"----:com.example.tagger:replaygain_track_gain",
       "----:com.example.tagger:replaygain_track_gain"},
      {"----:com.apple.iTunesX:LABEL", "----:com.apple.iTunesX:LABEL"},
      {"----:com.apple.iTune:LABEL", "----:com.apple.iTune:LABEL"},
      {"----:x.com.apple.iTunes:LABEL", "----:x.com.apple.iTunes:LABEL"},
      {"----::LABEL", "----::LABEL"},
      {"----:LABEL", "----:LABEL"},
  };
  for (const auto& c : cases) {
    TagLib::MP4::Tag tag;
    tag.setItem(utf8(c.item), TagLib::StringList(utf8("value")));
    // An empty map: the library has taken none of them.
    const std::vector<Property> properties = freeformProperties(tag, TagLib::PropertyMap());
    EXPECT_EQ(properties, (std::vector<Property>{{c.key, {"value"}}})) << c.item;
  }
}

}  // namespace
}  // namespace tagprobe
