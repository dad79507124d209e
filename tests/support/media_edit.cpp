#include "support/media_edit.h"

#include <apetag.h>
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4item.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <memory>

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

void setCovers(TagLib::MP4::Tag& tag,
               const std::vector<std::pair<TagLib::MP4::CoverArt::Format, std::string>>& covers) {
  TagLib::MP4::CoverArtList list;
  for (const auto& [format, bytes] : covers) {
    list.append(TagLib::MP4::CoverArt(
        format, TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size()))));
  }
  tag.setItem("covr", list);
}

namespace {

TagLib::ByteVector byteVector(const std::string& bytes) {
  return {bytes.data(), static_cast<unsigned>(bytes.size())};
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::unique_ptr<TagLib::FLAC::Picture> flacPicture(const PictureSpec& spec) {
  auto picture = std::make_unique<TagLib::FLAC::Picture>();
  picture->setType(static_cast<TagLib::FLAC::Picture::Type>(spec.type));
  picture->setMimeType(utf8(spec.mime));
  picture->setDescription(utf8(spec.description));
  picture->setData(byteVector(spec.bytes));
  return picture;
}

void addApic(TagLib::ID3v2::Tag& tag, const PictureSpec& spec) {
  auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
  frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(spec.type));
  frame->setMimeType(utf8(spec.mime));
  frame->setDescription(utf8(spec.description));
  frame->setPicture(byteVector(spec.bytes));
  tag.addFrame(frame.release());
}

template <typename File>
void addToXiph(const std::string& path, const std::vector<PictureSpec>& pictures) {
  File file(path.c_str());
  for (const PictureSpec& spec : pictures) file.tag()->addPicture(flacPicture(spec).release());
  if (!file.save()) throw std::runtime_error("cannot save " + path);
}

}  // namespace

void addPictures(const std::string& path, const std::vector<PictureSpec>& pictures) {
  bool saved = false;
  if (endsWith(path, ".flac")) {
    TagLib::FLAC::File file(path.c_str());
    for (const PictureSpec& spec : pictures) file.addPicture(flacPicture(spec).release());
    saved = file.save();
  } else if (endsWith(path, ".ogg")) {
    addToXiph<TagLib::Ogg::Vorbis::File>(path, pictures);
    saved = true;
  } else if (endsWith(path, ".opus")) {
    addToXiph<TagLib::Ogg::Opus::File>(path, pictures);
    saved = true;
  } else if (endsWith(path, ".mp3")) {
    TagLib::MPEG::File file(path.c_str());
    for (const PictureSpec& spec : pictures) addApic(*file.ID3v2Tag(true), spec);
    saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
  } else if (endsWith(path, ".wav")) {
    TagLib::RIFF::WAV::File file(path.c_str());
    for (const PictureSpec& spec : pictures) addApic(*file.ID3v2Tag(), spec);
    saved = file.save();
  }
  if (!saved) throw std::runtime_error("cannot add pictures to " + path);
}

void addApeCover(const std::string& path, const std::string& key, const std::string& description,
                 const std::string& bytes) {
  TagLib::MPEG::File file(path.c_str());
  file.APETag(true)->setItem(
      utf8(key), TagLib::APE::Item(utf8(key), byteVector(description + '\0' + bytes), true));
  if (!file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone)) {
    throw std::runtime_error("cannot save " + path);
  }
}

void setNames(TagLib::MP4::Tag& tag, const std::string& title, const std::string& artist,
              const std::string& album) {
  tag.setTitle(utf8(title));
  tag.setArtist(utf8(artist));
  tag.setAlbum(utf8(album));
}

}  // namespace testing_support
