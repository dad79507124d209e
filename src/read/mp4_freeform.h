// MP4 freeform items ("----:MEAN:NAME", where ReplayGain, MusicBrainz ids and
// most taggers' extra fields live) that the library's property map leaves
// out: those of a name it does not know, in another case than it knows, or
// stored as bytes rather than text.
#pragma once

#include <mp4tag.h>
#include <tpropertymap.h>

#include <vector>

#include "common/media_info.h"

namespace tagprobe {

// The freeform items of TAG that MAP, its property map, does not hold, as
// properties with every value: under the key other formats use where the
// name is one of the usual iTunes names (the library's own, ReplayGain's,
// AcoustID's; in any case), else under the item's own "----:MEAN:NAME".
// Values stored as bytes are taken as UTF-8 text.
std::vector<Property> freeformProperties(const TagLib::MP4::Tag& tag,
                                         const TagLib::PropertyMap& map);

// Adds EXTRA to PROPERTIES, which is sorted by key: the values of a key
// already there after its own, a new key in its place.
void mergeProperties(std::vector<Property>& properties, std::vector<Property> extra);

}  // namespace tagprobe
