/*
 * Picks out the tags that can hold pictures from the concrete type of the file, and hands each tag
 * to the function for its format. Those functions only unpack type, MIME type, description and
 * bytes; they all pass them to one Collector, which applies the limits and fills the MediaInfo.
 * Because a file's tags share that Collector, the limits hold for the file as a whole, and earlier
 * tags use them up first.
 */
#include "read/pictures.h"

#include <aifffile.h>
#include <apefile.h>
#include <apeitem.h>
#include <apetag.h>
#include <asffile.h>
#include <asfpicture.h>
#include <asftag.h>
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <trueaudiofile.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <cctype>
#include <iterator>
#include <string>

#include "common/sha256.h"
#include "read/library_text.h"
#include "read/mp4_fields.h"
#include "read/taglib_compat.h"

namespace tagprobe {

namespace {

// TEXT cut to kMaxPictureText bytes, at the end of a character.
std::string bounded(std::string text) {
  // A longer text has a byte at the limit, so text[end] can be read. While that byte is a UTF-8
  // continuation byte (10xxxxxx) the cut would split a character, so it moves back to the
  // character's first byte, which is cut off too.
  if (text.size() <= kMaxPictureText) return text;
  std::size_t end = kMaxPictureText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Adds pictures to a file's list within the bounds.
class Collector {
 public:
  // Keeps a reference, so INFO must outlive the collector.
  Collector(MediaInfo& info, bool withBytes) : info_(info), withBytes_(withBytes) {}

  void add(int type, std::string mime, std::string description, std::string_view bytes) {
    // Counted before anything is hashed or copied, so pictures past the limit cost little more
    // than the count.
    if (info_.pictures.size() == kMaxPictures) {
      ++info_.picturesLeftOut;
      return;
    }
    Picture& picture = info_.pictures.emplace_back();
    picture.type = type;
    picture.mime = bounded(std::move(mime));
    picture.description = bounded(std::move(description));
    // Size and hash describe the whole picture even when its bytes are not kept below.
    picture.size = static_cast<std::uint32_t>(bytes.size());
    picture.sha256 = sha256Hex(bytes);
    // carried_ never exceeds the limit, so the subtraction cannot wrap. A picture that does not
    // fit goes without bytes but does not stop later ones: with a limit of 10, sizes 6, 5 and 4
    // would keep the first and the third.
    if (withBytes_ && bytes.size() <= kMaxPictureBytes - carried_) {
      picture.data.assign(bytes.data(), bytes.size());
      carried_ += bytes.size();
    }
  }

  void add(int type, const TagLib::String& mime, const TagLib::String& description,
           const TagLib::ByteVector& bytes) {
    add(type, utf8Text(mime), utf8Text(description), std::string_view(bytes.data(), bytes.size()));
  }

 private:
  MediaInfo& info_;
  bool withBytes_;
  // Picture bytes kept so far, summed over all the tags this collector is given.
  std::size_t carried_ = 0;
};

void fromId3v2(const TagLib::ID3v2::Tag* tag, Collector& pictures) {
  if (!tag) return;
  for (const TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
    // The list holds frames by their base class, and one under this id need not be a picture
    // frame, so the cast decides; others are passed over.
    if (const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      pictures.add(static_cast<int>(apic->type()), apic->mimeType(), apic->description(),
                   apic->picture());
    }
  }
}

void fromApe(const TagLib::APE::Tag* tag, Collector& pictures) {
  if (!tag) return;
  for (const auto& [key, item] : tag->itemListMap()) {
    const int type = apePictureType(utf8Text(key));
    // Text items can have a cover key too, but only binary ones carry picture bytes.
    if (type == kNoPictureType || item.type() != TagLib::APE::Item::Binary) continue;
    // A description, a NUL, then the bytes; without a NUL, all bytes.
    const TagLib::ByteVector value = item.binaryData();
    const std::string_view bytes(value.data(), value.size());
    // Only the first NUL separates, since picture data is full of them. For "a.jpg", a NUL and the
    // image, the description is "a.jpg" and the bytes start at index 6. The item names no MIME
    // type, so that stays empty.
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos) {
      pictures.add(type, std::string(), std::string(), bytes);
    } else {
      pictures.add(type, std::string(), std::string(bytes.substr(0, nul)), bytes.substr(nul + 1));
    }
  }
}

// The pictures stay owned by the file or comment they come from; the collector copies what it
// keeps.
void fromFlacPictures(const TagLib::List<TagLib::FLAC::Picture*>& list, Collector& pictures) {
  for (const TagLib::FLAC::Picture* picture : list) {
    pictures.add(static_cast<int>(picture->type()), picture->mimeType(), picture->description(),
                 picture->data());
  }
}

void fromXiph(TagLib::Ogg::XiphComment* comment, Collector& pictures) {
  if (comment) fromFlacPictures(comment->pictureList(), pictures);
}

void fromAsf(const TagLib::ASF::Tag* tag, Collector& pictures) {
  if (!tag) return;
  const TagLib::ASF::AttributeListMap& attributes = tag->attributeListMap();
  const auto found = attributes.find("WM/Picture");
  if (found == attributes.end()) return;
  for (const TagLib::ASF::Attribute& attribute : found->second) {
    const TagLib::ASF::Picture picture = attribute.toPicture();
    // An attribute of this name may hold something other than a readable picture, which the
    // library reports as an invalid one.
    if (!picture.isValid()) continue;
    pictures.add(static_cast<int>(picture.type()), picture.mimeType(), picture.description(),
                 picture.picture());
  }
}

// Any other format gives an empty MIME type rather than a guess from the bytes.
std::string mp4Mime(TagLib::MP4::CoverArt::Format format) {
  switch (format) {
    case TagLib::MP4::CoverArt::JPEG:
      return "image/jpeg";
    case TagLib::MP4::CoverArt::PNG:
      return "image/png";
    case TagLib::MP4::CoverArt::BMP:
      return "image/bmp";
    case TagLib::MP4::CoverArt::GIF:
      return "image/gif";
    default:
      return {};
  }
}

void fromMp4(const TagLib::MP4::Tag* tag, Collector& pictures) {
  if (!tag) return;
  const TagLib::MP4::Item* item = findItem(*tag, "covr");
  if (!item) return;
  for (const TagLib::MP4::CoverArt& cover : item->toCoverArtList()) {
    const TagLib::ByteVector bytes = cover.data();
    // A cover item stores neither a picture type nor a description.
    pictures.add(kNoPictureType, mp4Mime(cover.format()), std::string(),
                 std::string_view(bytes.data(), bytes.size()));
  }
}

// The tags of FILE that can hold pictures, by its type.
void fromFile(TagLib::File& file, Collector& pictures) {
  using namespace TagLib;
  // The first matching branch wins, and within it the order of calls is the order of the pictures
  // in the list. The has...() checks pass over tags the library offers but did not find in the
  // file.
  if (auto* mpeg = dynamic_cast<MPEG::File*>(&file)) {
    if (mpeg->hasID3v2Tag()) fromId3v2(mpeg->ID3v2Tag(), pictures);
    if (mpeg->hasAPETag()) fromApe(mpeg->APETag(), pictures);
  } else if (auto* flac = dynamic_cast<FLAC::File*>(&file)) {
    if (flac->hasID3v2Tag()) fromId3v2(flac->ID3v2Tag(), pictures);
    // Picture blocks and pictures inside the Xiph comment are separate lists. Nothing is compared
    // between them, so an image stored in both appears twice.
    fromFlacPictures(flac->pictureList(), pictures);
    if (flac->hasXiphComment()) fromXiph(flac->xiphComment(), pictures);
  } else if (auto* xiph = dynamic_cast<Ogg::XiphComment*>(file.tag())) {
    // Every Ogg type: Vorbis, Opus, Speex, FLAC.
    fromXiph(xiph, pictures);
  } else if (auto* wav = dynamic_cast<RIFF::WAV::File*>(&file)) {
    if (wav->hasID3v2Tag()) fromId3v2(wav->ID3v2Tag(), pictures);
  } else if (auto* aiff = dynamic_cast<RIFF::AIFF::File*>(&file)) {
    if (aiff->hasID3v2Tag()) fromId3v2(aiff->tag(), pictures);
  } else if (auto* tta = dynamic_cast<TrueAudio::File*>(&file)) {
    if (tta->hasID3v2Tag()) fromId3v2(tta->ID3v2Tag(), pictures);
  } else if (auto* ape = dynamic_cast<APE::File*>(&file)) {
    if (ape->hasAPETag()) fromApe(ape->APETag(), pictures);
  } else if (auto* wavpack = dynamic_cast<WavPack::File*>(&file)) {
    if (wavpack->hasAPETag()) fromApe(wavpack->APETag(), pictures);
  } else if (auto* mpc = dynamic_cast<MPC::File*>(&file)) {
    if (mpc->hasAPETag()) fromApe(mpc->APETag(), pictures);
  } else if (auto* asf = dynamic_cast<ASF::File*>(&file)) {
    fromAsf(asf->tag(), pictures);
  } else if (auto* mp4 = dynamic_cast<MP4::File*>(&file)) {
    fromMp4(mp4->tag(), pictures);
#ifdef TAGPROBE_HAS_DSF
  } else if (auto* dsf = dynamic_cast<DSF::File*>(&file)) {
    fromId3v2(dsf->tag(), pictures);
#endif
#ifdef TAGPROBE_HAS_DSDIFF
  } else if (auto* dsdiff = dynamic_cast<DSDIFF::File*>(&file)) {
    if (dsdiff->hasID3v2Tag()) fromId3v2(dsdiff->ID3v2Tag(), pictures);
#endif
  }
}

}  // namespace

// A name's index in the table is its type, so the order must not change: "Cover Art (Front)" has
// 17 characters, of which the 5 from position 11 are "front", at index 3.
int apePictureType(std::string_view key) {
  // The names of the APEv2 cover items, in the order of the ID3v2 types.
  static constexpr const char* kNames[] = {
      "other",
      "png icon",
      "icon",
      "front",
      "back",
      "leaflet",
      "media",
      "lead artist",
      "artist",
      "conductor",
      "band",
      "composer",
      "lyricist",
      "recording location",
      "during recording",
      "during performance",
      "video capture",
      "fish",
      "illustration",
      "band logotype",
      "publisher logotype",
  };
  constexpr std::string_view kOpen = "cover art (";
  // The extra 1 is for the closing parenthesis. Without it the length of the name below could wrap
  // for a key as short as the prefix.
  if (key.size() < kOpen.size() + 1 || key.back() != ')') return kNoPictureType;
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.compare(0, kOpen.size(), kOpen) != 0) return kNoPictureType;
  // A view into LOWER, which therefore has to stay alive and unchanged during the search.
  const std::string_view name =
      std::string_view(lower).substr(kOpen.size(), lower.size() - kOpen.size() - 1);
  for (std::size_t type = 0; type < std::size(kNames); ++type) {
    if (name == kNames[type]) return static_cast<int>(type);
  }
  // The key has the form of a cover item but a name not in the table, or an empty one as in "Cover
  // Art ()".
  return 0;
}

void readPictures(TagLib::File& file, MediaInfo& info, bool withBytes) {
  // A new collector for each call, so the byte count starts at zero, while pictures already in
  // INFO count towards kMaxPictures.
  Collector pictures(info, withBytes);
  fromFile(file, pictures);
}

}  // namespace tagprobe
