// Makes a benchmark corpus: COUNT copies of the given media files, taken in
// turn, each with tags of its own (so every M4A writes a cover file under a
// name of its own) and grown to a size of its own between 0.5 and 5 MB, as
// minutes of audio are, into DIR as file-NNNNN.EXT. Every file is a copy of
// its own, so a cold page cache holds none of them. Files grow where a real
// file has its audio, in a form the format allows: MPEG frames or Ogg pages
// repeated after the last, a trailing "free" atom in MP4, a "JUNK" chunk in
// WAV, and audio-sized padding after the frames of FLAC; the start and the
// end, where the library reads, look as in a real file.
// Usage: make_corpus DIR COUNT FILE...
#include <fileref.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <tag.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void putBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void putLittleEndian32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Repeats BYTES[FROM..) at the end until the file holds at least SIZE bytes.
void repeatTail(std::string& bytes, std::size_t from, std::size_t size) {
  const std::string unit = bytes.substr(from);
  if (unit.empty()) return;
  while (bytes.size() < size) bytes += unit;
}

// Where the Ogg pages after the first two (the stream headers) begin.
std::size_t oggAudioPages(const std::string& bytes) {
  std::size_t at = 0;
  for (int page = 0; page < 2 && at + 27 <= bytes.size(); ++page) {
    const auto segments = static_cast<unsigned char>(bytes[at + 26]);
    std::size_t length = 27 + segments;
    for (std::size_t s = 0; s < segments && at + 27 + s < bytes.size(); ++s) {
      length += static_cast<unsigned char>(bytes[at + 27 + s]);
    }
    at += length;
  }
  return at;
}

void grow(const std::filesystem::path& path, std::size_t size) {
  std::string bytes = readAll(path);
  if (bytes.size() >= size) return;
  const std::string ext = path.extension().string();
  if (ext == ".mp3") {
    long first = 0;
    {
      TagLib::MPEG::File file(path.c_str(), false);
      first = static_cast<long>(file.firstFrameOffset());
    }
    repeatTail(bytes, first > 0 ? static_cast<std::size_t>(first) : 0, size);
  } else if (ext == ".ogg" || ext == ".opus") {
    repeatTail(bytes, oggAudioPages(bytes), size);
  } else if (ext == ".m4a") {
    const std::size_t padding = size - bytes.size();
    putBigEndian32(bytes, static_cast<std::uint32_t>(padding));
    bytes += "free";
    bytes.resize(size, '\0');
  } else if (ext == ".wav") {
    std::string chunk = "JUNK";
    const std::size_t padding = (size - bytes.size()) & ~std::size_t{1};
    chunk.resize(8 + padding, '\0');
    putLittleEndian32(chunk, 4, static_cast<std::uint32_t>(padding));
    bytes += chunk;
    putLittleEndian32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
  } else {
    bytes.resize(size, '\0');
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<long>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_corpus DIR COUNT FILE...\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int count = std::atoi(argv[2]);
  const int sources = argc - 3;
  std::filesystem::create_directories(dir);
  const TagLib::ByteVector cover(4096, 'c');
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path source = argv[3 + i % sources];
    char stem[32];
    std::snprintf(stem, sizeof stem, "file-%05d", i);
    const std::filesystem::path target = dir / (stem + source.extension().string());
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);

    const std::string n = std::to_string(i);
    {
      TagLib::FileRef file(target.c_str());
      if (file.isNull() || !file.tag()) continue;
      TagLib::Tag* tag = file.tag();
      tag->setTitle("Title " + n);
      tag->setArtist("Artist " + std::to_string(i % 37));
      tag->setAlbum("Album " + std::to_string(i % 11));
      tag->setYear(1970 + static_cast<unsigned>(i % 50));
      tag->setTrack(1 + static_cast<unsigned>(i % 20));
      tag->setGenre(i % 2 ? "Rock" : "Jazz");
      tag->setComment(TagLib::String("Kommentar № ", TagLib::String::UTF8) + n);
      if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(tag)) {
        mp4->setItem("\251grp", TagLib::StringList("Group " + n));
        mp4->setItem("\251wrt", TagLib::StringList("Composer " + n));
        mp4->setItem("disk", TagLib::MP4::Item(1 + i % 3, 3));
        mp4->setItem("tmpo", TagLib::MP4::Item(60 + i % 120));
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, cover));
        mp4->setItem("covr", covers);
      }
      file.save();
    }
    // 0.5 to 5 MB, spread evenly and the same on every run.
    const std::size_t size =
        (512U << 10) + (static_cast<std::size_t>(i) * 2654435761U) % (4608U << 10);
    grow(target, size);
  }
  return 0;
}
