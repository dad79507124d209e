/*
 * Builds the media files the tests read. Most functions work through TagLib: they open a file or
 * take its tag, change it and save. The chapter-list helpers instead compose raw MP4 bytes, which
 * are spliced into a file with its atom sizes patched by hand. The functions that write through
 * TagLib turn a failed save into a std::runtime_error, so a test does not go on with a half-made
 * file.
 */
#include "support/media_edit.h"

#include <apetag.h>
#include <attachedpictureframe.h>
#include <chapterframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4item.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <textidentificationframe.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <memory>

#include <stdexcept>

namespace testing_support {

// The encoding is named because TagLib takes a std::string as Latin-1 by default, which would
// garble non-ASCII text.
TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// Copies base.m4a to DIR/AS and lets EDIT change its tag before saving.
std::string makeM4a(const TempDir& dir, const std::string& as,
                    const std::function<void(TagLib::MP4::Tag&)>& edit) {
  const std::string path = copyFixture("base.m4a", dir, as);
  TagLib::MP4::File file(path.c_str());
  // The tag belongs to the local file object, so EDIT must not keep a reference to it after
  // returning.
  edit(*file.tag());
  if (!file.save()) throw std::runtime_error("cannot save " + path);
  return path;
}

void setCover(TagLib::MP4::Tag& tag, const std::string& bytes) {
  TagLib::MP4::CoverArtList covers;
  covers.append(
      TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG,
                            TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size()))));
  // setItem replaces whatever the key held, so covers already in the file are dropped, not added
  // to.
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

// The length is passed along, so NUL bytes inside picture data are kept.
TagLib::ByteVector byteVector(const std::string& bytes) {
  return {bytes.data(), static_cast<unsigned>(bytes.size())};
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The length check comes first: for a shorter text the subtraction would wrap around.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::unique_ptr<TagLib::FLAC::Picture> flacPicture(const EmbeddedPicture& source) {
  auto picture = std::make_unique<TagLib::FLAC::Picture>();
  // FLAC numbers its picture types as ID3v2's APIC does, so one integer serves both formats.
  picture->setType(static_cast<TagLib::FLAC::Picture::Type>(source.type));
  picture->setMimeType(utf8(source.mime));
  picture->setDescription(utf8(source.description));
  picture->setData(byteVector(source.bytes));
  return picture;
}

void addApic(TagLib::ID3v2::Tag& tag, const EmbeddedPicture& source) {
  auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
  frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(source.type));
  frame->setMimeType(utf8(source.mime));
  frame->setDescription(utf8(source.description));
  frame->setPicture(byteVector(source.bytes));
  // The tag owns the frame from here on, hence the release; until then the unique_ptr frees it if
  // a setter throws.
  tag.addFrame(frame.release());
}

// Works for Ogg Vorbis and Opus alike, as tag() gives a Xiph comment for both. It throws on a
// failed save itself, so addPictures can set its flag right after the call.
template <typename File>
void addToXiph(const std::string& path, const std::vector<EmbeddedPicture>& pictures) {
  File file(path.c_str());
  for (const EmbeddedPicture& source : pictures)
    file.tag()->addPicture(flacPicture(source).release());
  if (!file.save()) throw std::runtime_error("cannot save " + path);
}

}  // namespace

void addPictures(const std::string& path, const std::vector<EmbeddedPicture>& pictures) {
  // Stays false for an extension matched by no branch, so an unknown type ends in the same
  // exception as a failed save. The match is case-sensitive: ".MP3" is refused.
  bool saved = false;
  if (endsWith(path, ".flac")) {
    TagLib::FLAC::File file(path.c_str());
    for (const EmbeddedPicture& source : pictures) file.addPicture(flacPicture(source).release());
    saved = file.save();
  } else if (endsWith(path, ".ogg")) {
    addToXiph<TagLib::Ogg::Vorbis::File>(path, pictures);
    saved = true;
  } else if (endsWith(path, ".opus")) {
    addToXiph<TagLib::Ogg::Opus::File>(path, pictures);
    saved = true;
  } else if (endsWith(path, ".mp3")) {
    TagLib::MPEG::File file(path.c_str());
    for (const EmbeddedPicture& source : pictures) addApic(*file.ID3v2Tag(true), source);
    // Writes only the ID3v2 tag, and StripNone leaves the file's other tags in place.
    saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
  } else if (endsWith(path, ".wav")) {
    TagLib::RIFF::WAV::File file(path.c_str());
    for (const EmbeddedPicture& source : pictures) addApic(*file.ID3v2Tag(), source);
    saved = file.save();
  }
  if (!saved) throw std::runtime_error("cannot add pictures to " + path);
}

void addFlacTagPictures(const std::string& path,
                        const std::vector<EmbeddedPicture>& commentPictures,
                        const std::vector<EmbeddedPicture>& id3v2Pictures) {
  TagLib::FLAC::File file(path.c_str());
  for (const EmbeddedPicture& source : commentPictures) {
    // Goes through the comment, not file.addPicture(), which would make a picture block instead.
    // Passing true creates the comment if there is none.
    file.xiphComment(true)->addPicture(flacPicture(source).release());
  }
  for (const EmbeddedPicture& source : id3v2Pictures) addApic(*file.ID3v2Tag(true), source);
  if (!file.save()) throw std::runtime_error("cannot save " + path);
}

void addApeCover(const std::string& path, const std::string& key, const std::string& description,
                 const std::string& bytes) {
  TagLib::MPEG::File file(path.c_str());
  // The final true marks the item as binary. The NUL separates the two parts: description "a.png"
  // and 3 bytes of picture give a 9-byte value.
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

std::string makeMp3(const TempDir& dir, const std::string& as,
                    const std::function<void(TagLib::ID3v2::Tag&)>& edit) {
  const std::string path = copyFixture("base.mp3", dir, as);
  TagLib::MPEG::File file(path.c_str());
  edit(*file.ID3v2Tag(true));
  if (!file.save()) throw std::runtime_error("cannot save " + path);
  return path;
}

void addChapter(TagLib::ID3v2::Tag& tag, const std::string& id, std::uint32_t startMs,
                std::uint32_t endMs, const std::string& title) {
  TagLib::ID3v2::FrameList embedded;
  if (!title.empty()) {
    auto* tit2 = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
    tit2->setText(utf8(title));
    embedded.append(tit2);
  }
  // The two all-ones values are byte offsets, which ID3v2 chapters then ignore in favour of the
  // times. The chapter takes over the embedded title frame, and the tag the chapter.
  tag.addFrame(new TagLib::ID3v2::ChapterFrame(TagLib::ByteVector(id.c_str()), startMs, endMs,
                                               0xFFFFFFFF, 0xFFFFFFFF, embedded));
}

void setByteItem(TagLib::MP4::Tag& tag, const std::string& key,
                 const std::vector<std::string>& values) {
  TagLib::ByteVectorList bytes;
  for (const std::string& value : values) {
    bytes.append(TagLib::ByteVector(value.data(), static_cast<unsigned int>(value.size())));
  }
  TagLib::MP4::Item item(bytes);
  item.setAtomDataType(TagLib::MP4::TypeImplicit);
  tag.setItem(utf8(key), item);
}

namespace {

// Most significant byte first: 300 in 4 bytes gives 00 00 01 2C. Higher bits that do not fit are
// dropped.
std::string bigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t sizeAt(const std::string& bytes, std::size_t at) {
  std::uint32_t size = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the bits
  // already read.
  for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
  return size;
}

// The offset of the atom of TYPE among those from FROM to END.
std::size_t findAtom(const std::string& bytes, std::size_t from, std::size_t end,
                     const std::string& type) {
  for (std::size_t at = from; at + 8 <= end; at += sizeAt(bytes, at)) {
    if (bytes.compare(at + 4, 4, type) == 0) return at;
    // A size below 8 cannot cover the atom's own header, and 0 would loop forever. MP4's special
    // sizes 0 (to the end) and 1 (64-bit size follows) therefore stop the search too.
    if (sizeAt(bytes, at) < 8) break;
  }
  throw std::runtime_error("no " + type + " atom");
}

}  // namespace

std::string mp4Atom(const std::string& type, const std::string& payload) {
  // The size counts its own 4 bytes and the 4 of the type, so TYPE must be four characters: a
  // 9-byte payload gives 17.
  return bigEndian(payload.size() + 8, 4) + type + payload;
}

std::string chplPayload(const std::vector<std::pair<std::uint64_t, std::string>>& chapters) {
  // The explicit length is needed, as the literal would otherwise end at its first NUL.
  std::string payload = std::string("\x01\0\0\0", 4) + std::string(4, '\0');
  payload += static_cast<char>(chapters.size());
  for (const auto& [startMs, title] : chapters) {
    // Milliseconds become units of 100 ns: 1500 ms is stored as 15000000.
    payload += bigEndian(startMs * 10000, 8);
    // The length is one byte and counts bytes, not characters, so a title must stay within 255;
    // the same limit holds for the number of chapters above.
    payload += static_cast<char>(title.size());
    payload += title;
  }
  return payload;
}

void appendToUdta(const std::string& path, const std::string& atom) {
  std::string bytes = readFile(path);
  const std::size_t moov = findAtom(bytes, 0, bytes.size(), "moov");
  const std::size_t moovEnd = moov + sizeAt(bytes, moov);
  if (moovEnd != bytes.size()) throw std::runtime_error("moov is not last in " + path);
  // The search starts 8 bytes in, past moov's header, at its first child.
  const std::size_t udta = findAtom(bytes, moov + 8, moovEnd, "udta");
  const std::size_t udtaEnd = udta + sizeAt(bytes, udta);
  // The insertion lies behind both size fields, so the offsets of udta and moov stay valid for the
  // patches below. Both enclosing atoms grow by the same amount: with a 25-byte atom, udta goes
  // from 100 to 125 and moov from 1000 to 1025.
  bytes.insert(udtaEnd, atom);
  bytes.replace(udta, 4, bigEndian(sizeAt(bytes, udta) + atom.size(), 4));
  bytes.replace(moov, 4, bigEndian(sizeAt(bytes, moov) + atom.size(), 4));
  writeFile(path, bytes);
}

}  // namespace testing_support
