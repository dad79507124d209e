/*
 * Guesses an audio format from two independent sources, magic numbers in the first bytes and the
 * file extension, and screens out content that cannot be what it claims. The functions keep no
 * state between calls and open no file: the caller passes in the path and the leading bytes.
 * readMedia() asks for the type by name first, compares it with the type by content, and rereads
 * the stream when the two disagree and no audio was found. Input too short for a test fails that
 * test, except where a leading tag hides the stream.
 */
#include "read/content_type.h"

#include <cstdint>

#include <cctype>
#include <string>

namespace tagprobe {

namespace {

// The size test comes first because substr() throws when the offset lies past the end; a short
// input is simply no match.
bool at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// Without the cast a byte such as 0xFF could come out negative where char is signed, and the masks
// and comparisons would go wrong. The caller checks the size beforehand.
unsigned int byteAt(std::string_view bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]);
}

// An MPEG audio frame header (or an ADTS one, which has layer 0): the 11
// sync bits, a version that is not the reserved one, and for MPEG audio a
// bitrate and a sample rate that are not the reserved ones.
bool mpegFrame(std::string_view bytes) {
  if (bytes.size() < 3 || byteAt(bytes, 0) != 0xFF || (byteAt(bytes, 1) & 0xE0) != 0xE0) {
    return false;
  }
  // For a second byte of 0xFB, binary 11111011, the version is 3 and the layer is 1.
  const unsigned int version = (byteAt(bytes, 1) >> 3) & 3;
  const unsigned int layer = (byteAt(bytes, 1) >> 1) & 3;
  // The mask demands a twelfth sync bit and layer 0, and ignores the MPEG version and checksum
  // bits, so 0xF1 and 0xF9 both pass.
  if (layer == 0) return (byteAt(bytes, 1) & 0xF6) == 0xF0;  // ADTS
  if (version == 1) return false;
  // A third byte of 0x90 has bitrate index 9 and sample rate index 0 and passes; 0xF0 fails on the
  // bitrate.
  return (byteAt(bytes, 2) >> 4) != 15 && ((byteAt(bytes, 2) >> 2) & 3) != 3;
}

// The codec of an Ogg stream, from its first page's first packet.
ContentType oggCodec(std::string_view bytes) {
  // The last fixed header byte, at offset 26, counts the one-byte segment lengths that follow.
  // With one segment the packet starts at 27 + 1 = 28.
  constexpr std::size_t kHeader = 27;
  if (bytes.size() <= kHeader - 1) return ContentType::kNone;
  const std::size_t packet = kHeader + byteAt(bytes, kHeader - 1);
  if (at(bytes, packet, "\x01vorbis")) return ContentType::kOggVorbis;
  if (at(bytes, packet, "OpusHead")) return ContentType::kOggOpus;
  // The literal is split because a hex escape takes in every hex digit after it, and the F would
  // become part of it.
  if (at(bytes, packet,
         "\x7F"
         "FLAC"))
    return ContentType::kOggFlac;
  if (at(bytes, packet, "Speex   ")) return ContentType::kOggSpeex;
  return ContentType::kNone;
}

constexpr char kAsfHeader[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";

}  // namespace

ContentType contentType(std::string_view start) {
  if (at(start, 0, "fLaC")) return ContentType::kFlac;
  if (at(start, 0, "OggS")) return oggCodec(start);
  // Leading ID3v2 bytes decide for MPEG whatever follows the tag, so a FLAC stream behind one is
  // named MPEG too.
  if (at(start, 0, "ID3") || mpegFrame(start)) return ContentType::kMpeg;
  if (at(start, 0, "RIFF") && at(start, 8, "WAVE")) return ContentType::kWav;
  if (at(start, 0, "FORM") && (at(start, 8, "AIFF") || at(start, 8, "AIFC"))) {
    return ContentType::kAiff;
  }
  if (at(start, 0, "wvpk")) return ContentType::kWavPack;
  if (at(start, 0, "MAC ")) return ContentType::kApe;
  if (at(start, 0, "MPCK") || at(start, 0, "MP+")) return ContentType::kMpc;
  if (at(start, 4, "ftyp")) return ContentType::kMp4;
  // The length is passed explicitly because the array holds zero bytes, where a plain C string
  // would end; the 1 taken off is the terminator.
  if (at(start, 0, std::string_view(kAsfHeader, sizeof kAsfHeader - 1))) return ContentType::kAsf;
  if (at(start, 0, "TTA1")) return ContentType::kTrueAudio;
  if (at(start, 0, "DSD ")) return ContentType::kDsf;
  if (at(start, 0, "FRM8")) return ContentType::kDsdiff;
  return ContentType::kNone;
}

ContentType typeByName(std::string_view path) {
  // A slash after the last dot means the dot belongs to a directory: "a.b/song" has no extension.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return ContentType::kNone;
  }
  std::string extension(path.substr(dot + 1));
  // toupper() is undefined for negative values other than EOF, hence the cast. The table's keys
  // must stay in upper case to match.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const struct {
    const char* extension;
    ContentType type;
  } kByName[] = {
      {"MP3", ContentType::kMpeg},      {"MP2", ContentType::kMpeg},
      {"AAC", ContentType::kMpeg},      {"OGG", ContentType::kOggVorbis},
      {"OGA", ContentType::kOggFlac},   {"OPUS", ContentType::kOggOpus},
      {"SPX", ContentType::kOggSpeex},  {"FLAC", ContentType::kFlac},
      {"MPC", ContentType::kMpc},       {"WV", ContentType::kWavPack},
      {"TTA", ContentType::kTrueAudio}, {"M4A", ContentType::kMp4},
      {"M4R", ContentType::kMp4},       {"M4B", ContentType::kMp4},
      {"M4P", ContentType::kMp4},       {"MP4", ContentType::kMp4},
      {"3G2", ContentType::kMp4},       {"M4V", ContentType::kMp4},
      {"WMA", ContentType::kAsf},       {"ASF", ContentType::kAsf},
      {"AIF", ContentType::kAiff},      {"AIFF", ContentType::kAiff},
      {"AFC", ContentType::kAiff},      {"AIFC", ContentType::kAiff},
      {"WAV", ContentType::kWav},       {"APE", ContentType::kApe},
      {"DSF", ContentType::kDsf},       {"DFF", ContentType::kDsdiff},
      {"DSDIFF", ContentType::kDsdiff},
  };
  for (const auto& known : kByName) {
    if (extension == known.extension) return known.type;
  }
  return ContentType::kNone;
}

// readMedia() compares these strings with the format names of typeFacts(), so the spellings must
// agree in both places.
const char* contentTypeName(ContentType type) {
  switch (type) {
    case ContentType::kNone:
      break;
    case ContentType::kMpeg:
      return "MPEG";
    case ContentType::kMp4:
      return "MP4";
    case ContentType::kFlac:
      return "FLAC";
    case ContentType::kOggVorbis:
      return "Ogg Vorbis";
    case ContentType::kOggOpus:
      return "Ogg Opus";
    case ContentType::kOggFlac:
      return "Ogg FLAC";
    case ContentType::kOggSpeex:
      return "Ogg Speex";
    case ContentType::kWav:
      return "WAV";
    case ContentType::kAiff:
      return "AIFF";
    case ContentType::kApe:
      return "APE";
    case ContentType::kAsf:
      return "ASF";
    case ContentType::kMpc:
      return "MPC";
    case ContentType::kWavPack:
      return "WavPack";
    case ContentType::kTrueAudio:
      return "TrueAudio";
    case ContentType::kDsf:
      return "DSF";
    case ContentType::kDsdiff:
      return "DSDIFF";
  }
  return "";
}

bool sameContainer(ContentType a, ContentType b) {
  const auto ogg = [](ContentType type) {
    return type == ContentType::kOggVorbis || type == ContentType::kOggOpus ||
           type == ContentType::kOggFlac || type == ContentType::kOggSpeex;
  };
  return a == b || (ogg(a) && ogg(b));
}

bool mpcHeaderIsPlausible(std::string_view start) {
  // Captures the view by reference, so after remove_prefix() below index 0 is the first byte
  // behind the tag.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(start[i]); };
  // An ID3v2 tag: ten bytes of header, then a syncsafe size, and a footer of
  // ten more when its flag says so.
  if (start.size() >= 10 && start.substr(0, 3) == "ID3") {
    // Each size byte carries seven bits: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so 267 bytes are
    // skipped, or 277 with a footer.
    const std::size_t size = (std::size_t{byte(6)} << 21) | (std::size_t{byte(7)} << 14) |
                             (std::size_t{byte(8)} << 7) | byte(9);
    const std::size_t skip = 10 + size + ((byte(5) & 0x10U) != 0 ? 10 : 0);
    if (skip + 4 > start.size()) return true;
    start.remove_prefix(skip);
  }
  if (start.substr(0, 4) == "MPCK" || start.substr(0, 3) == "MP+") return true;
  // Guards the four byte reads that follow.
  if (start.size() < 4) return false;
  // Stream versions 4 to 6: the version in bits 11 to 20 of the first
  // little-endian word.
  const std::uint32_t header = byte(0) | (std::uint32_t{byte(1)} << 8) |
                               (std::uint32_t{byte(2)} << 16) | (std::uint32_t{byte(3)} << 24);
  // Bytes 00 28 00 00 make the word 0x2800, and shifted right by 11 that is version 5.
  const std::uint32_t version = (header >> 11) & 0x3ffU;
  return version >= 4 && version <= 6;
}

std::string notAudioReason(std::string_view path, std::uint64_t size, std::string_view start) {
  if (size == 0) return "it is empty";
  const std::size_t slash = path.rfind('/');
  // The prefix is looked for in the last path component, and the magic number must match as well,
  // so an audio file merely named "._x" is not rejected.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // AppleDouble's magic number, 0x00051607, big-endian.
  if (name.substr(0, 2) == "._" && start.substr(0, 4) == std::string_view("\0\5\26\7", 4)) {
    return "an AppleDouble file (macOS metadata), not audio";
  }
  return {};
}

}  // namespace tagprobe
