// In-memory stand-ins for the library's audio properties.
#pragma once

#include <audioproperties.h>
#include <taglib.h>

// Returns the four numbers given to its constructor, so that tests can choose audio properties
// without parsing any audio. Length is in whole seconds: the tests give 200 and expect 3:20. The
// Average read style only satisfies the base constructor.
class FakeProperties : public TagLib::AudioProperties {
 public:
  FakeProperties(int length, int bitrate, int sampleRate, int channels)
      : TagLib::AudioProperties(Average),
        length_(length),
        bitrate_(bitrate),
        sampleRate_(sampleRate),
        channels_(channels) {}
  int length() const override { return length_; }
#if TAGLIB_MAJOR_VERSION >= 2
  // What tagprobe::playingSeconds() reads on TagLib 2.
  int lengthInSeconds() const override { return length_; }
#endif
  int bitrate() const override { return bitrate_; }
  int sampleRate() const override { return sampleRate_; }
  int channels() const override { return channels_; }

 private:
  int length_, bitrate_, sampleRate_, channels_;
};
