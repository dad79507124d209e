/*
 * Runs the stream check over whole fixtures, damaged copies and noise, all held in memory, with
 * and without decoding. Undamaged files have to pass both ways, while damaged ones have to fail
 * with a message that names the place. Each test first makes sure that the audio library loads,
 * since the checks depend on it.
 */
#include "stream/av_check.h"

#include <gtest/gtest.h>

#include <string>

#include "stream/av_library.h"
#include "support/damage.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::fixture;
using testing_support::flipped;
using testing_support::readFile;
using testing_support::zeroed;

StreamCheck check(const std::string& bytes, bool decode) {
  MemorySource source(bytes);
  return avCheck(source, decode);
}

TEST(AvCheck, EveryFixtureDecodesWhole) {
  ASSERT_TRUE(loadAvLibrary());
  for (const char* name :
       {"base.mp3", "tagged.mp3", "base.m4a", "base-alac.m4a", "base.flac", "base.oga", "base.ogg",
        "base.opus", "base.spx", "base.wav", "base.aiff", "base.wv", "base.tta"}) {
    const std::string bytes = readFile(fixture(name));
    EXPECT_EQ(check(bytes, false).state, StreamCheck::kPassed) << name << check(bytes, false).says;
    EXPECT_EQ(check(bytes, true).state, StreamCheck::kPassed) << name << check(bytes, true).says;
  }
}

TEST(AvCheck, DamageInsideFramesIsFoundByDecodingThem) {
  ASSERT_TRUE(loadAvLibrary());
  const std::string tta = readFile(fixture("base.tta"));
  const StreamCheck zeroedFrame = check(zeroed(tta, tta.size() / 2, 200), true);
  EXPECT_EQ(zeroedFrame.state, StreamCheck::kFailed);
  EXPECT_EQ(zeroedFrame.says.rfind("the frame at byte ", 0), 0U) << zeroedFrame.says;
  EXPECT_NE(zeroedFrame.says.find("does not decode"), std::string::npos) << zeroedFrame.says;
  // A packet cut short shows without decoding.
  const std::string wav = readFile(fixture("base.wav"));
  // One missing byte is enough: the last packet then holds less than the stream announces.
  const StreamCheck cut = check(wav.substr(0, wav.size() - 1), false);
  EXPECT_EQ(cut.state, StreamCheck::kFailed);
  // Where the last packet starts depends on how the demuxer splits PCM into packets.
  const std::string shortStream =
      "it ends short of what its stream says, or is damaged there (the packet at byte ";
  EXPECT_EQ(cut.says.rfind(shortStream, 0), 0U) << cut.says;
  // The number follows the prefix directly, and stoul() stops at the first character after its
  // digits. The test asks only that the packet starts inside the file.
  EXPECT_LT(std::stoul(cut.says.substr(shortStream.size())), wav.size()) << cut.says;
  // Bytes of no known format are not checked, which is a different answer from failed.
  const StreamCheck noise = check(std::string(4096, 'x'), true);
  EXPECT_EQ(noise.state, StreamCheck::kNotChecked) << noise.says;
  static_cast<void>(flipped);
}

}  // namespace
}  // namespace tagprobe
