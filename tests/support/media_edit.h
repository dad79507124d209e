// Making tagged media files for the tests, from the committed fixtures.
#pragma once

#include <mp4tag.h>
#include <tstring.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace testing_support {

TagLib::String utf8(const std::string& text);

// Copies base.m4a to DIR/AS and lets EDIT change its tag before saving.
std::string makeM4a(const TempDir& dir, const std::string& as,
                    const std::function<void(TagLib::MP4::Tag&)>& edit);

// Gives the tag one PNG cover of BYTES.
void setCover(TagLib::MP4::Tag& tag, const std::string& bytes);

void setNames(TagLib::MP4::Tag& tag, const std::string& title, const std::string& artist,
              const std::string& album);

// Gives the tag one cover of each of COVERS, in order.
void setCovers(TagLib::MP4::Tag& tag,
               const std::vector<std::pair<TagLib::MP4::CoverArt::Format, std::string>>& covers);

// A picture to embed: its ID3v2 / FLAC type, mime type, description and bytes.
struct PictureSpec {
  int type;
  std::string mime;
  std::string description;
  std::string bytes;
};

// Adds PICTURES, in order, to the file at PATH: as picture blocks to a .flac,
// as METADATA_BLOCK_PICTURE to the comment of an .ogg or .opus, as APIC
// frames to the ID3v2 tag of an .mp3 or .wav.
void addPictures(const std::string& path, const std::vector<PictureSpec>& pictures);

// Adds the binary APE item KEY (such as "Cover Art (Front)") of DESCRIPTION,
// a NUL and BYTES to the APE tag of the .mp3 at PATH.
void addApeCover(const std::string& path, const std::string& key, const std::string& description,
                 const std::string& bytes);

}  // namespace testing_support
