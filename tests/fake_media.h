// In-memory stand-ins for the library's audio properties.
#pragma once

#include <audioproperties.h>

class FakeProperties : public TagLib::AudioProperties {
 public:
  FakeProperties(int length, int bitrate, int sampleRate, int channels)
      : TagLib::AudioProperties(Average),
        length_(length),
        bitrate_(bitrate),
        sampleRate_(sampleRate),
        channels_(channels) {}
  int length() const override { return length_; }
  int bitrate() const override { return bitrate_; }
  int sampleRate() const override { return sampleRate_; }
  int channels() const override { return channels_; }

 private:
  int length_, bitrate_, sampleRate_, channels_;
};
