#include "support/media_edit.h"

#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4item.h>

#include <stdexcept>

namespace testing_support {

TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// Copies base.m4a to DIR/AS and lets EDIT change its tag before saving.
std::string makeM4a(const TempDir& dir, const std::string& as,
                    const std::function<void(TagLib::MP4::Tag&)>& edit) {
  const std::string path = copyFixture("base.m4a", dir, as);
  TagLib::MP4::File file(path.c_str());
  edit(*file.tag());
  if (!file.save()) throw std::runtime_error("cannot save " + path);
  return path;
}

void setCover(TagLib::MP4::Tag& tag, const std::string& bytes) {
  TagLib::MP4::CoverArtList covers;
  covers.append(
      TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG,
                            TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size()))));
  tag.setItem("covr", covers);
}

void setNames(TagLib::MP4::Tag& tag, const std::string& title, const std::string& artist,
              const std::string& album) {
  tag.setTitle(utf8(title));
  tag.setArtist(utf8(artist));
  tag.setAlbum(utf8(album));
}

}  // namespace testing_support
