// The playing time in JSON is exact to the millisecond, while the text
// report shows whole seconds: WAV files of known lengths, made here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/support.h"

namespace {

using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

// Low byte first, so le16(8) is 08 00. The braces make a two-character string, which keeps zero
// bytes that a C string would end at.
std::string le16(std::uint16_t value) {
  return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

// Low half first: 8000, or 0x1F40, becomes 40 1F 00 00.
std::string le32(std::uint32_t value) {
  return le16(static_cast<std::uint16_t>(value & 0xffff)) +
         le16(static_cast<std::uint16_t>(value >> 16));
}

// A mono 8-bit PCM WAV at 8000 Hz of MILLISECONDS of silence: 8 bytes a
// millisecond.
std::string silentWav(std::uint32_t milliseconds) {
  const std::uint32_t rate = 8000;
  // Unsigned 8-bit samples have their midpoint at 0x80, so that is silence, not 0. 2500 ms makes
  // 20000 bytes.
  const std::string data(milliseconds * 8, '\x80');
  // With one channel of one byte a sample, the byte rate equals the sample rate and a block is 1
  // byte.
  const std::string format = le16(1) + le16(1) + le32(rate) + le32(rate) + le16(1) + le16(8);
  const std::string body = "WAVEfmt " + le32(static_cast<std::uint32_t>(format.size())) + format +
                           "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
  // The RIFF size leaves out its own 8-byte header: 36 bytes plus the samples, so 20036 for 2500
  // ms.
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(ExactLength, JsonGivesTheLengthInMillisecondsTheTextInWholeSeconds) {
  // 999 ms must give 0:00, which shows that the text cuts the fraction off rather than rounding;
  // 61001 carries into minutes.
  const struct {
    std::uint32_t milliseconds;
    const char* text;  // the text report's length line
  } cases[] = {{2500, "0:02"}, {999, "0:00"}, {61001, "1:01"}};
  for (const auto& c : cases) {
    TempDir cwd;
    writeFile(cwd / "silence.wav", silentWav(c.milliseconds));
    const std::string ms = std::to_string(c.milliseconds);
    // 8000 samples of 8 bits are 64 kbit/s, whatever the length.
    const std::string bitrate = "64";
    const RunResult json = runTool({"--json", "silence.wav"}, cwd.path());
    EXPECT_EQ(
        json.out,
        "{\"path\":\"silence.wav\",\"pathBytes\":null,\"recognised\":true,\"format\":\"WAV\","
        "\"tag\":{\"title\":\"\",\"artist\":\"\",\"album\":\"\",\"comment\":\"\","
        "\"genre\":\"\",\"year\":0,\"track\":0},\"properties\":{},\"mp4\":null,"
        "\"cover\":null,\"audio\":{\"bitrate\":" +
            bitrate + ",\"sampleRate\":8000,\"channels\":1,\"lengthMs\":" + ms +
            ",\"bitsPerSample\":8,\"codec\":\"PCM\",\"lossless\":true,\"bitrateMode\":\"constant\"}"
            ","
            "\"chapters\":null,\"pictures\":[],\"check\":null,\"errors\":[],\"warnings\":[]}\n")
        << ms;
    EXPECT_EQ(json.err, "") << ms;
    EXPECT_EQ(json.status, 0) << ms;
    const RunResult text = runTool({"silence.wav"}, cwd.path());
    // The newline in the needle keeps a longer value from matching.
    EXPECT_NE(text.out.find("length      - " + std::string(c.text) + "\n"), std::string::npos)
        << text.out;
  }
}

}  // namespace
