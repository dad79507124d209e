// The four MP4 fields the generic tag lacks: grouping, composer, disk, bpm.
#pragma once

#include <ostream>

#include <mp4tag.h>
#include <tstring.h>

namespace tagprobe {

// Several values of one text item are joined with ", ", as the library's own
// title() does.
TagLib::String grouping(const TagLib::MP4::Tag& tag);
TagLib::String composer(const TagLib::MP4::Tag& tag);
// Stored as unsigned 16-bit numbers; the library hands them over as signed.
unsigned int disk(const TagLib::MP4::Tag& tag);
unsigned int bpm(const TagLib::MP4::Tag& tag);

// Prints grouping, composer, disk and bpm lines.
void printMp4Lines(const TagLib::MP4::Tag& tag, std::ostream& out);

}  // namespace tagprobe
