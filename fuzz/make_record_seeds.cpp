// Writes the record fuzzer's seeds: the payloads of a few records such as a
// worker sends for real files, failures and out-of-memory (see
// record_fuzzer.cpp). The committed fuzz/corpus/record/ was made by it.
// Usage: make_record_seeds SEED_DIR
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "wire/worker_record.h"

namespace {

using tagprobe::FileRead;

// The base of the FLAC and MP4 records below, which keep its tag and replace what differs.
FileRead mp3() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "MPEG";
  read.info.tag = tagprobe::TagFields{"Title", "Artist", "Album", 2024, "Comment", 3, "Rock"};
  read.info.audio = tagprobe::AudioFields{128, 44100, 2, 3, 3135, std::nullopt};
  return read;
}

FileRead flacWithProperties() {
  FileRead read = mp3();
  read.info.format = "FLAC";
  read.info.audio = tagprobe::AudioFields{1411, 96000, 6, 0, 250, 24};
  // Covers a key with two values, a key whose value is empty, and a value with a two-byte UTF-8
  // character, a newline and a terminal escape.
  read.info.properties = {{"ALBUM", {"Album"}},
                          {"ARTIST", {"One", "Two"}},
                          {"COMMENT", {""}},
                          {"TITLE", {"T\xc3\xadtulo\n\x1b[31m"}}};
  return read;
}

FileRead m4aWithCover() {
  FileRead read = mp3();
  read.info.format = "MP4";
  // The length is given because the bytes contain zeros: 8 of signature, 4 of length and 4 of
  // "IHDR" make 16. Built from the literal alone, the string would end after 8.
  read.info.mp4 = tagprobe::Mp4Fields{"Grouping", "Composer", 1, 120,
                                      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)};
  return read;
}

FileRead m4aNoCover() {
  FileRead read = m4aWithCover();
  // The MP4 fields stay present with an empty cover, a different case from a record that has no
  // MP4 fields.
  read.info.mp4->cover.clear();
  read.info.audio.reset();
  return read;
}

FileRead tagOnly() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "Ogg Vorbis";
  // A tag that is present but holds only default values, unlike an absent one.
  read.info.tag = tagprobe::TagFields{};
  return read;
}

FileRead audioOnly() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "WAV";
  // Negative numbers, so that signed fields are encoded with their sign in at least one seed.
  read.info.audio = tagprobe::AudioFields{-1, 8000, 1, -75, -75123, 8};
  return read;
}

FileRead failed(std::string why) {
  FileRead read;
  read.error = std::move(why);
  return read;
}

FileRead outOfMemory() {
  FileRead read;
  read.outOfMemory = true;
  read.error = "out of memory";
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_record_seeds SEED_DIR\n";
    return 2;
  }
  // The first of each pair becomes the seed's file name, so names must differ or a later seed
  // overwrites an earlier one.
  const std::vector<std::pair<const char*, FileRead>> seeds = {
      {"mp3", mp3()},
      {"flac-properties", flacWithProperties()},
      {"m4a-cover", m4aWithCover()},
      {"m4a-no-cover", m4aNoCover()},
      {"tag-only", tagOnly()},
      {"audio-only", audioOnly()},
      {"unrecognised", FileRead()},
      {"error", failed("No such file or directory")},
      {"error-long", failed(std::string(300, 'e'))},
      {"out-of-memory", outOfMemory()},
  };
  std::uint32_t index = 0;
  for (const auto& [name, read] : seeds) {
    // encodeRecord reports here whether the cover is to come after the bytes it returns; the next
    // lines then append it, so that the seed holds the whole payload. The flag must only be set
    // for a record with MP4 fields, as they are read without a test.
    bool coverFollows = false;
    std::string bytes = tagprobe::encodeRecord(index++, read, coverFollows);
    if (coverFollows) bytes += read.info.mp4->cover;
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes.substr(4);  // the payload, without its frame's size
    if (!out) return 1;
  }
  return 0;
}
