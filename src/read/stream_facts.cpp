/*
 * Fills in what the report says of the audio beyond the library's common properties: codec name,
 * whether it is lossless, how its bitrate behaves and, for some MP4 and Ogg FLAC streams, a
 * corrected channel count, bitrate or length. addStreamFacts() is the way in and picks a branch by
 * the concrete class of the open file. Some branches need no more than that class, some ask the
 * library's properties, and others read header bytes again through LibraryStreamSource, which
 * moves the position of the stream it is given. A codec that a branch does not recognise leaves
 * the fields as the caller filled them.
 */
#include "read/stream_facts.h"

#include <aifffile.h>
#include <apefile.h>
#include <asffile.h>
#include <flacfile.h>
#include <mp4file.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <trueaudiofile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "stream/mpeg_check.h"

namespace tagprobe {

namespace {

constexpr unsigned kNo = AudioFields::kNo;
constexpr unsigned kYes = AudioFields::kYes;
constexpr unsigned kUnknown = AudioFields::kUnknown;
constexpr unsigned kConstant = AudioFields::kConstant;
constexpr unsigned kVariable = AudioFields::kVariable;

// Writes the three fields together, so that a codec name is not left beside another codec's flags;
// channels, length and bitrate stay as they were.
void set(AudioFields& audio, const char* codec, unsigned lossless, unsigned mode) {
  audio.codec = codec;
  audio.lossless = lossless;
  audio.bitrateMode = mode;
}

// The codec of a WAV file's format tag.
void wavCodec(int format, AudioFields& audio) {
  switch (format) {
    case 1:
    case 3:
    case 0xfffe:  // extensible: the library reads PCM of it
      return set(audio, "PCM", kYes, kConstant);
    case 2:
    case 0x11:
      return set(audio, "ADPCM", kNo, kConstant);
    case 6:
      return set(audio, "A-law", kNo, kConstant);
    case 7:
      return set(audio, "mu-law", kNo, kConstant);
    case 0x50:
      // The format tag names the MPEG layer but does not tell constant from variable bitrate, so
      // the mode is given as unknown.
      return set(audio, "MP2", kNo, kUnknown);
    case 0x55:
      return set(audio, "MP3", kNo, kUnknown);
    default:
      return;
  }
}

void aiffCodec(const TagLib::RIFF::AIFF::Properties& properties, AudioFields& audio) {
  if (!properties.isAiffC()) return set(audio, "PCM", kYes, kConstant);
  const TagLib::ByteVector kind = properties.compressionType();
  // Kinds are compared as exactly four bytes, case included: "raw " needs its trailing space, and
  // both "fl32" and "FL32" have to be listed. A kind found neither here nor below changes nothing.
  for (const char* plain :
       {"NONE", "sowt", "twos", "raw ", "fl32", "FL32", "fl64", "FL64", "in24", "in32"}) {
    if (kind == TagLib::ByteVector(plain, 4)) return set(audio, "PCM", kYes, kConstant);
  }
  if (kind == TagLib::ByteVector("ulaw", 4)) return set(audio, "mu-law", kNo, kConstant);
  if (kind == TagLib::ByteVector("alaw", 4)) return set(audio, "A-law", kNo, kConstant);
}

void mpegCodec(TagLib::MPEG::File& file, TagLib::IOStream& stream, AudioFields& audio) {
  const auto* properties = file.audioProperties();
  if (!properties) return;
  static const char* const kLayers[] = {"MP1", "MP2", "MP3"};
  const int layer = properties->layer();
  // Also keeps the index into kLayers within its three entries, as layer 3 reads kLayers[2].
  if (layer < 1 || layer > 3) return;
  LibraryStreamSource source(stream);
  const auto first = file.firstFrameOffset();
  // A negative offset means no frame was found, which gives mode 0. Below, 2 becomes variable, 1
  // constant, and anything else unknown.
  const int mode = first >= 0 ? mpegBitrateModeAt(source, static_cast<std::uint64_t>(first)) : 0;
  set(audio, kLayers[layer - 1], kNo, mode == 2 ? kVariable : mode == 1 ? kConstant : kUnknown);
}

// A Speex stream's header says whether its bitrate varies, in its first
// packet, which begins the first page.
unsigned speexMode(TagLib::IOStream& stream) {
  LibraryStreamSource source(stream);
  unsigned char page[27 + 255];
  if (source.readAt(0, page, 27) != 27 || std::memcmp(page, "OggS", 4) != 0) return kUnknown;
  // An Ogg page header is 27 fixed bytes, the last of which counts the entries of the segment
  // table that follows, one byte each. With one entry the packet starts at 28; with the most, 255,
  // at 282.
  const std::uint64_t packet = 27U + page[26];
  unsigned char header[64];
  if (source.readAt(packet, header, sizeof header) != sizeof header ||
      std::memcmp(header, "Speex   ", 8) != 0) {
    return kUnknown;
  }
  // The VBR flag is the little-endian 32-bit field at offset 60, the last four of the 64 bytes
  // read, so a shorter header has been turned away by now.
  return le32(header + 60) != 0 ? kVariable : kConstant;
}

// The library names the class differently in its releases.
template <typename VorbisProperties>
void vorbisMode(const VorbisProperties& properties, AudioFields& audio) {
  const int low = properties.bitrateMinimum();
  const int high = properties.bitrateMaximum();
  const int nominal = properties.bitrateNominal();
  // Three equal rates above 0, such as 128000 each, mean constant. Rates left at 0 are equal too
  // but say nothing, hence the test of low; they count as variable.
  audio.bitrateMode = low > 0 && low == high && high == nominal ? kConstant : kVariable;
}

// The position of the last Ogg page in SOURCE: where the stream ends, in
// samples; 0 when no page is found in its last 64 KiB.
std::uint64_t lastGranule(ByteSource& source) {
  const std::uint64_t size = source.size();
  const std::size_t tail = static_cast<std::size_t>(size < 65536 ? size : 65536);
  std::vector<unsigned char> bytes(tail);
  if (source.readAt(size - tail, bytes.data(), tail) != tail) return 0;
  // Walks backwards from the last place a whole 27-byte page header fits. The test comes before
  // the decrement, so a tail of 100 bytes is tried from 73 down to 0, and one under 27 bytes not
  // at all. Every index read below stays inside the tail for that reason.
  for (std::size_t at = tail >= 27 ? tail - 27 + 1 : 0; at-- > 0;) {
    // The byte after "OggS" is the version, 0 in a real page; testing it turns away some chance
    // matches within audio data.
    if (std::memcmp(bytes.data() + at, "OggS", 4) != 0 || bytes[at + 4] != 0) continue;
    std::uint64_t granule = 0;
    // The position is stored low byte first in bytes 6 to 13 of the header, so it is built from
    // the highest byte down.
    for (int i = 7; i >= 0; --i)
      granule = granule << 8 | bytes[at + 6 + static_cast<std::size_t>(i)];
    // All bits set marks a page on which no packet ends, and so one without a position; the search
    // goes on to the page before.
    if (granule != ~std::uint64_t{0}) return granule;
  }
  return 0;
}

// Whether the STREAMINFO of the Ogg FLAC stream in SOURCE, in the first
// packet of its first page, leaves the count of samples unknown (0).
bool lengthUnknown(ByteSource& source) {
  // Room for the largest segment table, then the 13 bytes Ogg FLAC puts before the metadata, a
  // 4-byte block header and the first 18 bytes of STREAMINFO. A small file may give less, so the
  // count read is checked again once the real table size is known.
  unsigned char page[27 + 255 + 13 + 4 + 18];
  const std::size_t got = source.readAt(0, page, sizeof page);
  if (got < 27 || std::memcmp(page, "OggS", 4) != 0) return false;
  const std::size_t body = 27U + page[26];
  // The literal is split because a hex escape takes in every hex digit after it, and the F of
  // "FLAC" is one.
  if (got < body + 13 + 4 + 18 || std::memcmp(page + body,
                                              "\x7f"
                                              "FLAC",
                                              5) != 0)
    return false;
  const unsigned char* info = page + body + 13 + 4;
  // The sample count has 36 bits: the low four of byte 13, then bytes 14 to 17. The high four bits
  // of byte 13 belong to another field and are masked off.
  return (info[13] & 0x0f) == 0 && be32(info + 14) == 0;
}

// An Ogg FLAC stream whose STREAMINFO leaves its length unknown (0, as
// ffmpeg writes it) gets none from the library, nor a bitrate: its last
// page's position says how long it is, whatever the library's release
// makes of it.
void oggFlacLength(TagLib::IOStream& stream, AudioFields& audio) {
  if (audio.sampleRate <= 0) return;
  LibraryStreamSource source(stream);
  if (!lengthUnknown(source)) return;
  const std::uint64_t samples = lastGranule(source);
  if (samples == 0) return;
  const auto rate = static_cast<std::uint64_t>(audio.sampleRate);
  // Multiplied before dividing, to keep the milliseconds: 463050 samples at 44100 Hz give 10500
  // ms, and 10 whole seconds below.
  audio.lengthMs = static_cast<int>(samples * 1000 / rate);
  audio.lengthSeconds = static_cast<int>(samples / rate);
  // A stream shorter than a millisecond rounds down to 0 and would be divided by. Bits per
  // millisecond are kilobits per second: 1000000 bytes over 10000 ms give 800.
  if (audio.lengthMs > 0) {
    audio.bitrate =
        static_cast<int>(std::lround(static_cast<double>(source.size()) * 8.0 / audio.lengthMs));
  }
}

}  // namespace

// The size is taken once, here. A length of 0 or less becomes 0, and readAt() then returns 0 for
// any offset.
LibraryStreamSource::LibraryStreamSource(TagLib::IOStream& stream) : stream_(stream) {
  const auto length = stream.length();
  size_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

// Returns how many bytes were copied, which is fewer than COUNT near the end of the stream, so
// callers compare the result with what they need before using the buffer.
std::size_t LibraryStreamSource::readAt(std::uint64_t offset, unsigned char* into,
                                        std::size_t count) {
  if (offset >= size_) return 0;
  stream_.seek(static_cast<long>(offset), TagLib::IOStream::Beginning);
  const TagLib::ByteVector bytes = stream_.readBlock(static_cast<unsigned long>(count));
  const std::size_t got = bytes.size() < count ? bytes.size() : count;
  std::memcpy(into, bytes.data(), got);
  return got;
}

void applyMp4Track(const Mp4AudioTrack& track, AudioFields& audio) {
  const std::string& entry = track.entry;
  if (entry == "mp4a") {
    // For the AAC types an average bitrate of 0 counts as variable; otherwise the mode is constant
    // only when the maximum equals the average. An average of 128000 with a maximum of 160000 is
    // variable.
    switch (track.objectType) {
      case 0x40:
      case 0x66:
      case 0x67:
      case 0x68:
        set(audio, "AAC", kNo,
            track.avgBitrate == 0                  ? kVariable
            : track.maxBitrate == track.avgBitrate ? kConstant
                                                   : kVariable);
        break;
      case 0x69:
      case 0x6b:
        set(audio, "MP3", kNo, kUnknown);
        break;
      case 0xa9:
        set(audio, "DTS", kNo, kUnknown);
        break;
      case 0xdd:
        set(audio, "Vorbis", kNo, kVariable);
        break;
      default:
        break;
    }
    // An AAC track's sample entry may say 2 whatever the stream holds;
    // its AudioSpecificConfig says what it holds. Parametric stereo (object
    // type 29) plays a mono configuration as two channels.
    const std::uint32_t configured = aacConfigChannels(track.aacChannelConfig);
    // With a sample entry of 2 and a configuration of 1, the report says 1 channel. A configured
    // count of 0 gives nothing to go by, and the library's number stays.
    if (audio.codec == "AAC" && track.entryChannels == 2 && configured != 0 &&
        track.aacObjectType != 29) {
      audio.channels = static_cast<int>(configured);
    }
  } else if (entry == "alac") {
    set(audio, "ALAC", kYes, kVariable);
    const double seconds =
        track.timescale != 0 ? static_cast<double>(track.duration) / track.timescale : 0;
    // Some writers put the PCM rate there, which the stream is not.
    const std::uint64_t pcm = std::uint64_t{track.alacBitDepth} * track.alacChannels *
                              (track.timescale != 0 ? track.timescale : 0);
    // The stored average is taken unless it is 0 or the plain PCM rate, as 16 bits * 2 channels *
    // 44100 = 1411200 would be. Otherwise the rate comes from the size of the samples and the
    // duration: 5000000 bytes over 40 seconds give 1000 kb/s. A timescale of 0 leaves seconds at
    // 0, which rules out that second way.
    if (track.alacAvgBitrate != 0 && track.alacAvgBitrate != pcm) {
      audio.bitrate = static_cast<int>(std::lround(track.alacAvgBitrate / 1000.0));
    } else if (seconds > 0 && track.sampleBytes != 0) {
      audio.bitrate = static_cast<int>(
          std::lround(static_cast<double>(track.sampleBytes) * 8.0 / seconds / 1000.0));
    }
  } else if (entry == "Opus") {
    set(audio, "Opus", kNo, kUnknown);
  } else if (entry == "fLaC") {
    set(audio, "FLAC", kYes, kVariable);
  } else if (entry == "ac-3") {
    set(audio, "AC-3", kNo, kConstant);
  } else if (entry == "ec-3") {
    set(audio, "E-AC-3", kNo, kUnknown);
  } else if (entry == "lpcm" || entry == "sowt" || entry == "twos" || entry == "in24" ||
             entry == "in32" || entry == "fl32" || entry == "fl64") {
    set(audio, "PCM", kYes, kConstant);
  }
}

void addStreamFacts(TagLib::File& file, TagLib::IOStream& stream, MediaInfo& info) {
  if (!info.audio) return;
  AudioFields& audio = *info.audio;
  // The branches go by class, except the last, which goes by the format name already in INFO.
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
    mpegCodec(*mpeg, stream, audio);
  } else if (dynamic_cast<TagLib::MP4::File*>(&file)) {
    LibraryStreamSource source(stream);
    if (const std::optional<Mp4AudioTrack> track = readMp4AudioTrack(source)) {
      applyMp4Track(*track, audio);
    }
  } else if (dynamic_cast<TagLib::FLAC::File*>(&file)) {
    set(audio, "FLAC", kYes, kVariable);
  } else if (dynamic_cast<TagLib::Ogg::FLAC::File*>(&file)) {
    set(audio, "FLAC", kYes, kVariable);
    oggFlacLength(stream, audio);
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(&file)) {
    set(audio, "Vorbis", kNo, kVariable);
    // Replaces the variable mode just set, when the library has properties to judge by.
    if (const auto* properties = vorbis->audioProperties()) vorbisMode(*properties, audio);
  } else if (dynamic_cast<TagLib::Ogg::Opus::File*>(&file)) {
    set(audio, "Opus", kNo, kUnknown);
  } else if (dynamic_cast<TagLib::Ogg::Speex::File*>(&file)) {
    set(audio, "Speex", kNo, speexMode(stream));
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file)) {
    if (const auto* properties = wav->audioProperties()) wavCodec(properties->format(), audio);
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(&file)) {
    if (const auto* properties = aiff->audioProperties()) aiffCodec(*properties, audio);
  } else if (dynamic_cast<TagLib::APE::File*>(&file)) {
    set(audio, "APE", kYes, kVariable);
  } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(&file)) {
    if (const auto* properties = asf->audioProperties()) {
      switch (properties->codec()) {
        case TagLib::ASF::Properties::WMA1:
        case TagLib::ASF::Properties::WMA2:
          set(audio, "WMA", kNo, kUnknown);
          break;
        case TagLib::ASF::Properties::WMA9Pro:
          set(audio, "WMA Pro", kNo, kUnknown);
          break;
        case TagLib::ASF::Properties::WMA9Lossless:
          set(audio, "WMA Lossless", kYes, kVariable);
          break;
        default:
          break;
      }
    }
  } else if (dynamic_cast<TagLib::MPC::File*>(&file)) {
    set(audio, "Musepack", kNo, kVariable);
  } else if (auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(&file)) {
    const auto* properties = wavpack->audioProperties();
    // Without properties the file is reported as lossless.
    const bool lossless = !properties || properties->isLossless();
    set(audio, "WavPack", lossless ? kYes : kNo, kVariable);
  } else if (dynamic_cast<TagLib::TrueAudio::File*>(&file)) {
    set(audio, "TTA", kYes, kVariable);
  } else if (info.format == "DSF" || info.format == "DSDIFF") {
    set(audio, "DSD", kYes, kConstant);
  }
}

}  // namespace tagprobe
