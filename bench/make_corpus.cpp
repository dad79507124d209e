// Makes a benchmark corpus: COUNT copies of the given media files, taken in
// turn, each with tags of its own (so every M4A writes a cover file under a
// name of its own), into DIR as file-NNNNN.EXT.
// Usage: make_corpus DIR COUNT FILE...
#include <fileref.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <tag.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
  return 0;
}
