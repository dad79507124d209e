#include "read/media_reader.h"

#include <aifffile.h>
#include <apefile.h>
#include <asffile.h>
#include <chapterframe.h>
#include <cxxabi.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <itfile.h>
#include <modfile.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <s3mfile.h>
#include <speexfile.h>
#include <tableofcontentsframe.h>
#include <tag.h>
#include <tbytevectorstream.h>
#include <tpropertymap.h>
#include <trueaudiofile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xmfile.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <typeinfo>

#include "common/diagnostics.h"
#include "read/content_type.h"
#include "read/library_text.h"
#include "read/mp4_chapters.h"
#include "read/mp4_fields.h"
#include "read/mp4_freeform.h"
#include "read/pictures.h"
#include "read/read_stream.h"
#include "read/stream_facts.h"
#include "read/taglib_compat.h"
#include "stream/stream_check.h"

namespace tagprobe {

namespace {

TagFields readTag(const TagLib::Tag& tag) {
  TagFields fields;
  fields.title = utf8Text(tag.title());
  fields.artist = utf8Text(tag.artist());
  fields.album = utf8Text(tag.album());
  fields.year = tag.year();
  fields.comment = utf8Text(tag.comment());
  fields.track = tag.track();
  fields.genre = utf8Text(tag.genre());
  return fields;
}

// What a file's type tells: its name, and the two audio values that only
// the type's own properties give.
struct TypeFacts {
  std::string format;
  int lengthMs = 0;
  std::optional<int> bitsPerSample;
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A type this tool does not know by name is named after its class, so that a
// newer library's formats still say something: TagLib::Foo::Bar::File is
// "Foo Bar".
std::string className(const TagLib::File& file) {
  const char* mangled = typeid(file).name();
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (startsWith(name, "TagLib::")) name.erase(0, 8);
  if (endsWith(name, "::File")) name.erase(name.size() - 6);
  for (std::size_t at; (at = name.find("::")) != std::string::npos;) name.replace(at, 2, " ");
  return name.empty() ? "unknown" : name;
}

// Whether FILE is a FILE_TYPE; if so, its facts from the type's own
// properties, which is one cast where asking the generic properties would
// be a cast per format in the library's 1.x and again here for the width.
template <typename FileType, bool kHasWidth>
bool factsOf(const TagLib::File& file, TypeFacts& facts) {
  const auto* typed = dynamic_cast<const FileType*>(&file);
  if (!typed) return false;
  if (const auto* properties = typed->audioProperties()) {
    facts.lengthMs = properties->lengthInMilliseconds();
    if constexpr (kHasWidth) facts.bitsPerSample = properties->bitsPerSample();
  }
  return true;
}

TypeFacts typeFacts(const TagLib::File& file) {
  // None of these derives from another, so the order only puts the common first.
  static const struct {
    bool (*matches)(const TagLib::File&, TypeFacts&);
    const char* format;
  } kKnown[] = {
      {factsOf<TagLib::MPEG::File, false>, "MPEG"},
      {factsOf<TagLib::MP4::File, true>, "MP4"},
      {factsOf<TagLib::FLAC::File, true>, "FLAC"},
      {factsOf<TagLib::Ogg::Vorbis::File, false>, "Ogg Vorbis"},
      {factsOf<TagLib::Ogg::Opus::File, false>, "Ogg Opus"},
      {factsOf<TagLib::Ogg::FLAC::File, true>, "Ogg FLAC"},
      {factsOf<TagLib::Ogg::Speex::File, false>, "Ogg Speex"},
      {factsOf<TagLib::RIFF::WAV::File, true>, "WAV"},
      {factsOf<TagLib::RIFF::AIFF::File, true>, "AIFF"},
      {factsOf<TagLib::APE::File, true>, "APE"},
      {factsOf<TagLib::ASF::File, true>, "ASF"},
      {factsOf<TagLib::MPC::File, false>, "MPC"},
      {factsOf<TagLib::WavPack::File, true>, "WavPack"},
      {factsOf<TagLib::TrueAudio::File, true>, "TrueAudio"},
      {factsOf<TagLib::Mod::File, false>, "MOD"},
      {factsOf<TagLib::S3M::File, false>, "S3M"},
      {factsOf<TagLib::IT::File, false>, "IT"},
      {factsOf<TagLib::XM::File, false>, "XM"},
  };
  TypeFacts facts;
  for (const auto& known : kKnown) {
    if (known.matches(file, facts)) {
      facts.format = known.format;
      return facts;
    }
  }
  const char* newer = newerFormat(file);
  facts.format = newer ? newer : className(file);
  if (const TagLib::AudioProperties* properties = file.audioProperties()) {
    facts.lengthMs = playingMilliseconds(*properties);
    facts.bitsPerSample = newerBitsPerSample(*properties);
  }
  return facts;
}

AudioFields readAudio(const TagLib::AudioProperties& properties, const TypeFacts& facts) {
  AudioFields fields;
  fields.bitrate = properties.bitrate();
  fields.sampleRate = properties.sampleRate();
  fields.channels = properties.channels();
  fields.lengthSeconds = playingSeconds(properties);
  fields.lengthMs = facts.lengthMs;
  fields.bitsPerSample = facts.bitsPerSample;
  return fields;
}

std::vector<Property> readProperties(const TagLib::File& file) {
  const TagLib::PropertyMap map = file.properties();
  std::vector<Property> properties;
  properties.reserve(std::min<std::size_t>(map.size(), kMaxProperties));
  for (const auto& [key, values] : map) {
    if (properties.size() == kMaxProperties) break;
    Property& property = properties.emplace_back(utf8Text(key), std::vector<std::string>());
    property.second.reserve(std::min<std::size_t>(values.size(), kMaxPropertyValues));
    for (const TagLib::String& value : values) {
      if (property.second.size() == kMaxPropertyValues) break;
      property.second.push_back(utf8Text(value));
    }
  }
  if (const auto* mp4 = dynamic_cast<const TagLib::MP4::File*>(&file)) {
    if (const TagLib::MP4::Tag* tag = mp4->tag()) {
      mergeProperties(properties, freeformProperties(*tag, map));
    }
  }
  return properties;
}

// The chapters of an ID3v2 tag's CHAP frames, in the order of the top-level
// table of contents where there is one and it lists them, else by start.
std::optional<std::vector<Chapter>> id3Chapters(const TagLib::ID3v2::Tag& tag) {
  std::vector<const TagLib::ID3v2::ChapterFrame*> frames;
  for (const TagLib::ID3v2::Frame* frame : tag.frameList("CHAP")) {
    if (frames.size() == kMaxChapters) break;
    if (const auto* chapter = dynamic_cast<const TagLib::ID3v2::ChapterFrame*>(frame)) {
      frames.push_back(chapter);
    }
  }
  if (frames.empty()) return std::nullopt;
  std::stable_sort(frames.begin(), frames.end(),
                   [](const auto* a, const auto* b) { return a->startTime() < b->startTime(); });
  if (const auto* toc = TagLib::ID3v2::TableOfContentsFrame::findTopLevel(&tag)) {
    // Those it lists first, in its order; the rest after them, by start.
    std::vector<const TagLib::ID3v2::ChapterFrame*> listed;
    for (const TagLib::ByteVector& id : toc->childElements()) {
      const auto found = std::find_if(frames.begin(), frames.end(), [&](const auto* frame) {
        return frame && frame->elementID() == id;
      });
      if (found == frames.end()) continue;
      listed.push_back(*found);
      *found = nullptr;
    }
    for (const auto* frame : frames) {
      if (frame) listed.push_back(frame);
    }
    frames = std::move(listed);
  }
  std::vector<Chapter> chapters;
  chapters.reserve(frames.size());
  for (const auto* frame : frames) {
    Chapter& chapter = chapters.emplace_back();
    chapter.startMs = frame->startTime();
    chapter.endMs = frame->endTime();
    const TagLib::ID3v2::FrameList& titles = frame->embeddedFrameList("TIT2");
    if (!titles.isEmpty()) chapter.title = utf8Text(titles.front()->toString());
  }
  return chapters;
}

// The ID3v2 tag of the types that carry chapters in one, when it has one.
const TagLib::ID3v2::Tag* id3v2Tag(TagLib::File& file) {
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
    return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
  }
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file)) {
    return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
  }
  if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(&file)) {
    return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
  }
  return nullptr;
}

std::optional<std::vector<Chapter>> readChapters(TagLib::File& file, TagLib::IOStream& stream,
                                                 std::int64_t totalMs) {
  if (const TagLib::ID3v2::Tag* tag = id3v2Tag(file)) return id3Chapters(*tag);
  if (dynamic_cast<const TagLib::MP4::File*>(&file)) return readMp4Chapters(stream, totalMs);
  return std::nullopt;
}

// What the report needs of FILE, read from STREAM.
MediaInfo describe(TagLib::File& file, TagLib::IOStream& stream, ReadDepth depth) {
  MediaInfo info;
  info.recognised = true;
  TypeFacts facts = typeFacts(file);
  info.format = std::move(facts.format);
  if (const TagLib::Tag* tag = file.tag()) {
    info.tag = readTag(*tag);
    if (const auto* mp4 = dynamic_cast<const TagLib::MP4::Tag*>(tag)) {
      info.mp4 = readMp4Fields(*mp4);
    }
  }
  if (const TagLib::AudioProperties* properties = file.audioProperties()) {
    info.audio = readAudio(*properties, facts);
    addStreamFacts(file, stream, info);
  }
  if (readsEverything(depth)) {
    info.properties = readProperties(file);
    info.chapters = readChapters(file, stream, info.audio ? info.audio->lengthMs : 0);
    readPictures(file, info, depth == ReadDepth::kPictures);
  }
  return info;
}

// Whether what was read has audio: a type that finds none in a file that is
// not of it still gives properties, all zero.
bool hasAudio(const MediaInfo& info) {
  return info.audio && (info.audio->channels != 0 || info.audio->sampleRate != 0);
}

// A file of TYPE on STREAM; null for a type the library does not have.
std::unique_ptr<TagLib::File> openAs(ContentType type, TagLib::IOStream& stream) {
  constexpr auto kAverage = TagLib::AudioProperties::Average;
  TagLib::IOStream* const s = &stream;
  switch (type) {
    case ContentType::kNone:
      break;
    case ContentType::kMpeg:
      return std::unique_ptr<TagLib::File>(newFileWithId3<TagLib::MPEG::File>(s));
    case ContentType::kFlac:
      return std::unique_ptr<TagLib::File>(newFileWithId3<TagLib::FLAC::File>(s));
    case ContentType::kMp4:
      return std::make_unique<TagLib::MP4::File>(s, true, kAverage);
    case ContentType::kOggVorbis:
      return std::make_unique<TagLib::Ogg::Vorbis::File>(s, true, kAverage);
    case ContentType::kOggOpus:
      return std::make_unique<TagLib::Ogg::Opus::File>(s, true, kAverage);
    case ContentType::kOggFlac:
      return std::make_unique<TagLib::Ogg::FLAC::File>(s, true, kAverage);
    case ContentType::kOggSpeex:
      return std::make_unique<TagLib::Ogg::Speex::File>(s, true, kAverage);
    case ContentType::kWav:
      return std::make_unique<TagLib::RIFF::WAV::File>(s, true, kAverage);
    case ContentType::kAiff:
      return std::make_unique<TagLib::RIFF::AIFF::File>(s, true, kAverage);
    case ContentType::kApe:
      return std::make_unique<TagLib::APE::File>(s, true, kAverage);
    case ContentType::kAsf:
      return std::make_unique<TagLib::ASF::File>(s, true, kAverage);
    case ContentType::kMpc:
      return std::make_unique<TagLib::MPC::File>(s, true, kAverage);
    case ContentType::kWavPack:
      return std::make_unique<TagLib::WavPack::File>(s, true, kAverage);
    case ContentType::kTrueAudio:
      return std::make_unique<TagLib::TrueAudio::File>(s, true, kAverage);
    case ContentType::kDsf:
      return std::unique_ptr<TagLib::File>(newNewerFile(s, true));
    case ContentType::kDsdiff:
      return std::unique_ptr<TagLib::File>(newNewerFile(s, false));
  }
  return nullptr;
}

// STREAM read afresh as CONTENT and no other type; nothing where that type
// cannot read it.
std::optional<MediaInfo> readAs(ContentType content, TagLib::IOStream& stream, ReadDepth depth) {
  stream.clear();
  stream.seek(0, TagLib::IOStream::Beginning);
  const std::unique_ptr<TagLib::File> file = openAs(content, stream);
  if (!file || !file->isValid()) return std::nullopt;
  return describe(*file, stream, depth);
}

std::string firstBytes(TagLib::IOStream& stream) {
  stream.seek(0, TagLib::IOStream::Beginning);
  const TagLib::ByteVector bytes = stream.readBlock(kContentTypeBytes);
  return std::string(bytes.data(), bytes.size());
}

}  // namespace

MediaInfo readMedia(TagLib::IOStream& stream, ReadDepth depth) {
  MediaInfo info;
  {
    const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
    if (!file.isNull()) info = describe(*file.file(), stream, depth);
  }
  // The library reads the oldest Musepack streams from any bytes: where they
  // cannot be one, there is no audio in them.
  if (info.recognised && info.format == contentTypeName(ContentType::kMpc) &&
      !mpcHeaderIsPlausible(firstBytes(stream))) {
    info.audio.reset();
  }
  // A name the library picked a type by, and that type found no audio (or
  // the library read the file as another type): the type its start names is
  // tried, that one and no other.
  const ContentType named = typeByName(stream.name());
  if (named == ContentType::kNone) {
    // Standard input has no name to go by: what its start names is tried.
    if (std::string_view(stream.name()) != kStandardInputPath || info.recognised) return info;
    const ContentType content = contentType(firstBytes(stream));
    if (content == ContentType::kNone) return info;
    return readAs(content, stream, depth).value_or(std::move(info));
  }
  const std::string namedFormat = contentTypeName(named);
  if (info.recognised && info.format == namedFormat && hasAudio(info)) return info;
  const ContentType content = contentType(firstBytes(stream));
  if (content == ContentType::kNone || sameContainer(content, named)) return info;
  if (info.recognised && info.format == contentTypeName(content) && hasAudio(info)) {
    info.nameSays = namedFormat;
    return info;
  }
  std::optional<MediaInfo> byContent = readAs(content, stream, depth);
  if (!byContent || !hasAudio(*byContent)) return info;
  byContent->nameSays = namedFormat;
  return std::move(*byContent);
}

namespace {

// What STREAM gives, read and checked as PLAN says, into READ.
void readFrom(ReadStream& stream, ReadPlan plan, FileRead& read) {
  read.info = readMedia(stream, plan.depth);
  if (stream.error() == 0) {
    const std::uint64_t size = static_cast<std::uint64_t>(stream.length());
    read.info.notAudio = notAudioReason(stream.name(), size, firstBytes(stream));
    if (plan.check != CheckLevel::kNone && read.info.notAudio.empty() && hasAudio(read.info)) {
      FdSource source(stream.descriptor(), size);
      read.info.check = checkStream(source, read.info.format, plan.check);
      if (source.error() != 0) stream.failed(source.error());
    }
  }
  if (stream.error() != 0) {
    read.info = MediaInfo{};
    read.error = errorText(stream.error());
  }
}

// The worker's address space is capped, so a file that asks the library for
// absurd amounts of memory ends up here instead of swamping the host.
FileRead outOfMemory() {
  FileRead read;
  read.error = "out of memory";
  read.outOfMemory = true;
  return read;
}

}  // namespace

FileRead readFile(const char* path, OpenedFile file, ReadPlan plan) {
  FileRead read;
  try {
    if (!file.fd) {
      file = openInput(path, read.error);
      if (!file.fd) return read;
    }
    const off_t size = file.size;
    ReadStream stream(std::move(file.fd), size, path);
    readFrom(stream, plan, read);
    read.fileBytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  return read;
}

FileRead readHandedFile(const char* path, int fd, off_t sizeWhenOpened, ReadPlan plan) {
  FileRead read;
  try {
    ReadStream stream(fd, ReadStream::SizeWhenOpened{sizeWhenOpened}, path);
    readFrom(stream, plan, read);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  return read;
}

std::vector<std::string> mediaExtensions() {
  std::vector<std::string> extensions;
  for (const TagLib::String& extension : TagLib::FileRef::defaultFileExtensions()) {
    extensions.push_back(extension.upper().to8Bit(true));
    for (char& c : extensions.back()) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return extensions;
}

namespace {

// An empty stream under a name, as an empty file of that name reads.
class NamedEmptyStream final : public TagLib::ByteVectorStream {
 public:
  explicit NamedEmptyStream(const char* name)
      : TagLib::ByteVectorStream(TagLib::ByteVector()), name_(name) {}
  TagLib::FileName name() const override { return name_; }

 private:
  const char* name_;
};

}  // namespace

void warmUpLibrary() {
  // The text every tag holds goes through these.
  TagLib::String text(" Warm-up: 1/2 ", TagLib::String::UTF8);
  text = text.stripWhiteSpace();
  text += TagLib::String::number(42);
  static_cast<void>(text.upper());
  static_cast<void>(text.substr(1, 4).to8Bit(true));
  static_cast<void>(text.split("/"));
  static_cast<void>(text.find("up") + text.rfind("u") + text.toInt());
  static_cast<void>(text.data(TagLib::String::UTF16).size());
  static_cast<void>(TagLib::String(text.data(TagLib::String::Latin1), TagLib::String::Latin1));
  for (const char* name : {"warm-up.mp3", "warm-up.m4a", "warm-up.flac", "warm-up.ogg"}) {
    NamedEmptyStream stream(name);
    try {
      static_cast<void>(readMedia(stream));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
}

std::string libraryVersion() { return runtimeLibraryVersion(); }

}  // namespace tagprobe
