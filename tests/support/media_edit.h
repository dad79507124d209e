// Making tagged media files for the tests, from the committed fixtures.
#pragma once

#include <id3v2tag.h>
#include <mp4tag.h>
#include <tstring.h>

#include <cstdint>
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

// Copies base.mp3 to DIR/AS and lets EDIT change its ID3v2 tag before saving.
std::string makeMp3(const TempDir& dir, const std::string& as,
                    const std::function<void(TagLib::ID3v2::Tag&)>& edit);

// Adds a CHAP frame ID from START_MS to END_MS, titled TITLE by an embedded
// TIT2 unless TITLE is empty.
void addChapter(TagLib::ID3v2::Tag& tag, const std::string& id, std::uint32_t startMs,
                std::uint32_t endMs, const std::string& title);

// A freeform item KEY ("----:MEAN:NAME") of VALUES stored as bytes of the
// implicit type, as some taggers write them, not as text.
void setByteItem(TagLib::MP4::Tag& tag, const std::string& key,
                 const std::vector<std::string>& values);

// An MP4 atom of TYPE around PAYLOAD.
std::string mp4Atom(const std::string& type, const std::string& payload);
// The payload of a chpl atom (version 1) of chapters starting at STARTS_MS
// with TITLES.
std::string chplPayload(const std::vector<std::pair<std::uint64_t, std::string>>& chapters);
// Puts ATOM at the end of moov/udta in the MP4 at PATH, whose moov must be
// its last atom (as in base.m4a), so that nothing else moves.
void appendToUdta(const std::string& path, const std::string& atom);
// Gives the tag one cover of each of COVERS, in order.
void setCovers(TagLib::MP4::Tag& tag,
               const std::vector<std::pair<TagLib::MP4::CoverArt::Format, std::string>>& covers);

// A picture to embed: its ID3v2 / FLAC type, mime type, description and bytes.
struct EmbeddedPicture {
  int type;
  std::string mime;
  std::string description;
  std::string bytes;
};

// Adds PICTURES, in order, to the file at PATH: as picture blocks to a .flac,
// as METADATA_BLOCK_PICTURE to the comment of an .ogg or .opus, as APIC
// frames to the ID3v2 tag of an .mp3 or .wav.
void addPictures(const std::string& path, const std::vector<EmbeddedPicture>& pictures);

// Adds COMMENT_PICTURES, in order, as METADATA_BLOCK_PICTURE fields to the
// Vorbis comment of the .flac at PATH, and ID3V2_PICTURES as APIC frames to
// an ID3v2 tag before its stream.
void addFlacTagPictures(const std::string& path,
                        const std::vector<EmbeddedPicture>& commentPictures,
                        const std::vector<EmbeddedPicture>& id3v2Pictures);

// Adds the binary APE item KEY (such as "Cover Art (Front)") of DESCRIPTION,
// a NUL and BYTES to the APE tag of the .mp3 at PATH.
void addApeCover(const std::string& path, const std::string& key, const std::string& description,
                 const std::string& bytes);

}  // namespace testing_support
