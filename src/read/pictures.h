// Every picture a file's tags embed, read through each format's own API
// (TagLib 1.13 has no generic one): MP4 "covr" items, ID3v2 APIC frames (in
// MPEG, FLAC, WAV, AIFF, TrueAudio and, with TagLib 2, DSF and DSDIFF), FLAC
// picture blocks, Xiph comments' METADATA_BLOCK_PICTURE (Ogg and FLAC), ASF
// WM/Picture attributes and APE "Cover Art (...)" binary items.
#pragma once

#include <string_view>

#include "common/media_info.h"

namespace TagLib {
class File;
}

namespace tagprobe {

// Puts FILE's pictures into INFO.pictures, within the bounds of media_info.h:
// for each tag in the order ID3v2, APE, FLAC picture blocks, Xiph comment,
// ASF, MP4, and within a tag in the tag's own order (APE items by key). Past
// kMaxPictures, they are only counted in INFO.picturesLeftOut. Their bytes
// are kept only WITH_BYTES. May throw std::bad_alloc.
void readPictures(TagLib::File& file, MediaInfo& info, bool withBytes);

// The picture type an APE item key such as "Cover Art (Front)" names (any
// case), as an ID3v2 type: 0 ("other") for a cover item it does not know,
// kNoPictureType for a key that is no cover item.
int apePictureType(std::string_view key);

}  // namespace tagprobe
