#include "read/stream_facts.h"

#include <gtest/gtest.h>

#include <string>

#include "read/media_reader.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::fixture;

TEST(StreamFacts, EachFixtureSaysWhatItsStreamIs) {
  const struct {
    const char* name;
    const char* codec;
    unsigned lossless;
    unsigned mode;
  } cases[] = {
      {"base.mp3", "MP3", AudioFields::kNo, AudioFields::kUnknown},  // no Xing header
      {"tagged.mp3", "MP3", AudioFields::kNo, AudioFields::kConstant},
      {"base.m4a", "AAC", AudioFields::kNo, AudioFields::kConstant},
      {"base-alac.m4a", "ALAC", AudioFields::kYes, AudioFields::kVariable},
      {"base.flac", "FLAC", AudioFields::kYes, AudioFields::kVariable},
      {"base.oga", "FLAC", AudioFields::kYes, AudioFields::kVariable},
      {"base.ogg", "Vorbis", AudioFields::kNo, AudioFields::kVariable},
      {"base.opus", "Opus", AudioFields::kNo, AudioFields::kUnknown},
      {"base.spx", "Speex", AudioFields::kNo, AudioFields::kConstant},
      {"base.wav", "PCM", AudioFields::kYes, AudioFields::kConstant},
      {"base.aiff", "PCM", AudioFields::kYes, AudioFields::kConstant},
      {"base.wv", "WavPack", AudioFields::kYes, AudioFields::kVariable},
      {"base.tta", "TTA", AudioFields::kYes, AudioFields::kVariable},
  };
  for (const auto& c : cases) {
    const FileRead read = readFile(fixture(c.name).c_str());
    ASSERT_TRUE(read.info.audio) << c.name;
    EXPECT_EQ(read.info.audio->codec, c.codec) << c.name;
    EXPECT_EQ(read.info.audio->lossless, c.lossless) << c.name;
    EXPECT_EQ(read.info.audio->bitrateMode, c.mode) << c.name;
  }
}

// The library reads a mono AAC track as stereo and an ALAC track's bitrate
// as the PCM rate, on both its releases; the track's boxes say better.
TEST(StreamFacts, MonoAacAndAlacBitratesAreMadeRight) {
  const FileRead aac = readFile(fixture("base.m4a").c_str());
  ASSERT_TRUE(aac.info.audio);
  EXPECT_EQ(aac.info.audio->channels, 1);
  const FileRead alac = readFile(fixture("base-alac.m4a").c_str());
  ASSERT_TRUE(alac.info.audio);
  // 16-bit mono at 8 kHz is 128 kb/s as PCM; the stream holds less.
  EXPECT_LT(alac.info.audio->bitrate, 128);
  EXPECT_GT(alac.info.audio->bitrate, 10);
}

// ffmpeg leaves the count of samples in an Ogg FLAC stream's STREAMINFO 0,
// and the library then gives it no length and no bitrate; its last page's
// position gives both, as ffprobe and mediainfo read them.
TEST(StreamFacts, AnOggFlacStreamOfUnknownLengthIsAsLongAsItsLastPageSays) {
  const FileRead read = readFile(fixture("base.oga").c_str());
  ASSERT_TRUE(read.info.audio);
  EXPECT_EQ(read.info.audio->lengthMs, 500);
  EXPECT_EQ(read.info.audio->lengthSeconds, 0);
  // 2106 bytes over half a second.
  EXPECT_EQ(read.info.audio->bitrate, 34);
}

Mp4AudioTrack aacTrack(std::uint32_t entryChannels, std::uint32_t config, std::uint32_t object) {
  Mp4AudioTrack track;
  track.entry = "mp4a";
  track.objectType = 0x40;
  track.entryChannels = entryChannels;
  track.aacChannelConfig = config;
  track.aacObjectType = object;
  track.maxBitrate = track.avgBitrate = 64000;
  return track;
}

TEST(StreamFacts, TheChannelsOfAnAacTrackAreItsConfigurationsWhereItsEntrySaysTwo) {
  const struct {
    const char* what;
    Mp4AudioTrack track;
    int channels;
  } cases[] = {
      {"mono", aacTrack(2, 1, 2), 1},
      {"5.1 behind the template", aacTrack(2, 6, 2), 6},
      {"7.1", aacTrack(2, 7, 2), 8},
      {"stereo", aacTrack(2, 2, 2), 2},
      {"parametric stereo plays two", aacTrack(2, 1, 29), 2},
      {"a program config element: unknown here", aacTrack(2, 0, 2), 2},
      {"an entry that says otherwise is believed", aacTrack(6, 1, 2), 6},
  };
  for (const auto& c : cases) {
    AudioFields audio;
    audio.channels = static_cast<int>(c.track.entryChannels);
    applyMp4Track(c.track, audio);
    EXPECT_EQ(audio.channels, c.channels) << c.what;
    EXPECT_EQ(audio.codec, "AAC") << c.what;
  }
}

TEST(StreamFacts, AnAlacBitrateIsTheOneItsBoxStatesElseItsBytesOverItsLength) {
  Mp4AudioTrack track;
  track.entry = "alac";
  track.alacConfig = true;
  track.alacBitDepth = 16;
  track.alacChannels = 2;
  track.timescale = 44100;
  track.duration = 44100 * 10;
  track.sampleBytes = 1710000;  // 1368 kb/s over 10 s
  const struct {
    const char* what;
    std::uint32_t stated;
    int bitrate;
  } cases[] = {
      {"stated", 900123, 900},
      {"not stated", 0, 1368},
      {"the PCM rate stated, which it is not", 16 * 2 * 44100, 1368},
  };
  for (const auto& c : cases) {
    track.alacAvgBitrate = c.stated;
    AudioFields audio;
    audio.bitrate = 1411;
    applyMp4Track(track, audio);
    EXPECT_EQ(audio.bitrate, c.bitrate) << c.what;
    EXPECT_EQ(audio.codec, "ALAC") << c.what;
    EXPECT_EQ(audio.lossless, AudioFields::kYes) << c.what;
  }
}

}  // namespace
}  // namespace tagprobe
