/*
 * Turns what a worker read from one file into a flat byte frame, and turns the frame back into the
 * same structures on the supervisor's side, checking it as it goes. encodeRecord() appends sizes,
 * counts and values to a string; decodeRecord() walks the payload with a Cursor in exactly the
 * same order, as the fields carry no names. RecordReader::next() joins the decoder to the frame
 * buffer and hands out a record or the news that the stream is malformed. A change to one side's
 * fields, order or limits needs the same change on the other.
 */
#include "isolation/worker_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tagprobe {

namespace {

// The byte after the index, which decides what follows it: flags and blocks, an error text, or
// nothing at all.
enum Kind : std::uint8_t { kRead = 0, kError = 1, kOutOfMemory = 2 };
// Flags that say which optional blocks follow. The blocks have no length of their own, so a reader
// can't skip one it doesn't know.
enum Has : std::uint8_t {
  kRecognised = 1,
  kTag = 2,
  kMp4 = 4,
  kAudio = 8,
  kBitsPerSample = 16,
  kPictures = 64,  // 32 is left unknown: the record tests send it as a block no worker has
};

// Bytes go out in the machine's own order, which Cursor::u32() copies back unchanged; both ends
// run on one machine, the worker being a fork of the supervisor.
void put32(std::string& out, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

// The size goes first, so a text may hold any byte, zeros included.
void putText(std::string& out, const std::string& text) {
  put32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// Each of the first MAX items, with its count first.
template <typename Item, typename Put>
void putList(std::string& out, const std::vector<Item>& items, std::size_t max, Put put) {
  // Items past MAX are dropped here and the clamped count is written, which keeps the list within
  // the limit that Cursor::count() enforces.
  const std::size_t count = std::min(items.size(), max);
  put32(out, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) put(items[i]);
}

// Lists nested in a list: the key "A" with the one value "x" takes 4+1 bytes for the key, 4 for
// the count of values and 4+1 for the value, 14 in all.
void putProperties(std::string& out, const std::vector<Property>& properties) {
  putList(out, properties, kMaxProperties, [&](const Property& property) {
    putText(out, property.first);
    putList(out, property.second, kMaxPropertyValues,
            [&](const std::string& value) { putText(out, value); });
  });
}

// Reads the payload front to back; any read past its end marks it bad.
class Cursor {
 public:
  // Holds a view, not a copy: the payload must outlive the cursor. What text() returns is copied
  // out.
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool good() const { return good_; }
  bool atEnd() const { return bytes_.empty(); }

  std::uint32_t u32() {
    std::uint32_t value = 0;
    if (bytes_.size() < sizeof value) return fail();
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return value;
  }
  // Negative numbers survive the trip: -1 is sent as 4294967295 and converts back to -1.
  int i32() { return static_cast<int>(u32()); }
  std::uint8_t u8() {
    if (bytes_.empty()) return static_cast<std::uint8_t>(fail());
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }
  // A count of items each at least MIN_BYTES long: one above MAX, or more
  // than the bytes left could hold, marks it bad before anything is made.
  std::size_t count(std::size_t max, std::size_t minBytes) {
    const std::uint32_t value = u32();
    // Dividing the bytes left, instead of multiplying the count, can't overflow. With 40 bytes
    // left and items of at least 8, a count of 5 passes and 6 fails. MIN_BYTES must not be zero.
    if (!good_ || value > max || value > bytes_.size() / minBytes) return fail();
    return value;
  }
  std::string text() {
    const std::uint32_t size = u32();
    // The claimed size is held against the bytes left before the string is made, so a huge size
    // allocates nothing.
    if (!good_ || bytes_.size() < size) return fail(), std::string();
    std::string value(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return value;
  }

 private:
  // Dropping the remaining bytes makes every later read fail as well and give zero or an empty
  // text, so callers may read on and check good() once at the end.
  std::uint32_t fail() {
    good_ = false;
    bytes_ = {};
    return 0;
  }

  std::string_view bytes_;
  bool good_ = true;
};

}  // namespace

// The cover's bytes are not in the returned string, which spares a copy of them: when coverFollows
// is set, the caller must write them straight after it, as the frame's size already counts them.
std::string encodeRecord(std::uint32_t index, const FileRead& read, bool& coverFollows) {
  std::string out;
  put32(out, 0);  // the size, filled in below
  put32(out, index);
  coverFollows = false;
  if (read.outOfMemory) {
    out += static_cast<char>(kOutOfMemory);
  } else if (!read.error.empty()) {
    out += static_cast<char>(kError);
    putText(out, read.error);
  } else {
    const MediaInfo& info = read.info;
    out += static_cast<char>(kRead);
    const bool bits = info.audio && info.audio->bitsPerSample;
    // The block is also sent when the list is empty but some pictures were left out, or their
    // count would be lost.
    const bool pictures = !info.pictures.empty() || info.picturesLeftOut != 0;
    out += static_cast<char>((info.recognised ? kRecognised : 0) | (info.tag ? kTag : 0) |
                             (info.mp4 ? kMp4 : 0) | (info.audio ? kAudio : 0) |
                             (bits ? kBitsPerSample : 0) | (pictures ? kPictures : 0));
    putText(out, info.format);
    putProperties(out, info.properties);
    if (info.tag) {
      putText(out, info.tag->title);
      putText(out, info.tag->artist);
      putText(out, info.tag->album);
      put32(out, info.tag->year);
      putText(out, info.tag->comment);
      put32(out, info.tag->track);
      putText(out, info.tag->genre);
    }
    if (info.audio) {
      put32(out, static_cast<std::uint32_t>(info.audio->bitrate));
      put32(out, static_cast<std::uint32_t>(info.audio->sampleRate));
      put32(out, static_cast<std::uint32_t>(info.audio->channels));
      put32(out, static_cast<std::uint32_t>(info.audio->lengthSeconds));
      put32(out, static_cast<std::uint32_t>(info.audio->lengthMs));
      if (bits) put32(out, static_cast<std::uint32_t>(info.audio->bitsPerSample.value_or(0)));
    }
    // Field: pictures. Before the MP4 block, whose cover ends the frame; their
    // bytes leave the record room for everything else.
    static_assert(kMaxPictureBytes <= kMaxRecordBytes / 4);
    if (pictures) {
      putList(out, info.pictures, kMaxPictures, [&](const Picture& picture) {
        put32(out, static_cast<std::uint32_t>(picture.type));
        putText(out, picture.mime);
        putText(out, picture.description);
        put32(out, picture.size);
        putText(out, picture.sha256);
        putText(out, picture.data);
      });
      put32(out, info.picturesLeftOut);
    }
    // End of field: pictures.
    if (info.mp4) {
      putText(out, info.mp4->grouping);
      putText(out, info.mp4->composer);
      put32(out, info.mp4->disk);
      put32(out, info.mp4->bpm);
      // The size stands last in the string, so that the cover written after it reads as an
      // ordinary text.
      put32(out, static_cast<std::uint32_t>(info.mp4->cover.size()));
      coverFollows = !info.mp4->cover.empty();
    }
  }
  // The size doesn't count its own four bytes. An error "bad" makes a string of 4+4+1+4+3 = 16
  // bytes and a size of 12.
  const std::size_t size = out.size() - 4 + (coverFollows ? read.info.mp4->cover.size() : 0);
  const auto size32 = static_cast<std::uint32_t>(size);
  std::memcpy(out.data(), &size32, sizeof size32);
  return out;
}

// Takes the payload without its leading size. Anything out of bounds or inconsistent rejects the
// whole record; the index is passed on unchecked, for the caller to compare.
std::optional<WorkerRecord> decodeRecord(std::string_view payload) {
  Cursor in(payload);
  WorkerRecord record;
  record.index = in.u32();
  FileRead& read = record.read;
  // A payload that ends before this byte yields 0, which is kRead; the reads after it then fail
  // too, and the check of good() at the end rejects the record.
  switch (in.u8()) {
    case kOutOfMemory:
      read.outOfMemory = true;
      read.error = "out of memory";
      break;
    case kError:
      read.error = in.text();
      // An error that says nothing would pass for a file that was read.
      if (read.error.empty()) return std::nullopt;
      break;
    case kRead: {
      const std::uint8_t has = in.u8();
      if (has & ~(kRecognised | kTag | kMp4 | kAudio | kBitsPerSample | kPictures)) {
        return std::nullopt;
      }
      MediaInfo& info = read.info;
      info.recognised = (has & kRecognised) != 0;
      // Blocks depend on each other: tag, audio and pictures need a recognised file, MP4 fields
      // need a tag, and bits per sample need audio.
      if ((has & (kTag | kAudio | kPictures)) && !info.recognised) return std::nullopt;
      if ((has & kMp4) && !(has & kTag)) return std::nullopt;
      if ((has & kBitsPerSample) && !(has & kAudio)) return std::nullopt;
      info.format = in.text();
      // The smallest key is its size and a count of values; a value, its size.
      for (std::size_t n = in.count(kMaxProperties, 8); n > 0 && in.good(); --n) {
        Property& property = info.properties.emplace_back(in.text(), std::vector<std::string>());
        for (std::size_t values = in.count(kMaxPropertyValues, 4); values > 0 && in.good();
             --values) {
          property.second.push_back(in.text());
        }
      }
      // What the library could not read has no name and no properties.
      if (!info.recognised && (!info.format.empty() || !info.properties.empty())) {
        return std::nullopt;
      }
      if (has & kTag) {
        TagFields& tag = info.tag.emplace();
        tag.title = in.text();
        tag.artist = in.text();
        tag.album = in.text();
        tag.year = in.u32();
        tag.comment = in.text();
        tag.track = in.u32();
        tag.genre = in.text();
      }
      if (has & kAudio) {
        AudioFields& audio = info.audio.emplace();
        audio.bitrate = in.i32();
        audio.sampleRate = in.i32();
        audio.channels = in.i32();
        audio.lengthSeconds = in.i32();
        audio.lengthMs = in.i32();
        if (has & kBitsPerSample) audio.bitsPerSample = in.i32();
      }
      // Field: pictures, within the bounds the reader keeps to.
      if (has & kPictures) {
        // Summed over all pictures and tested after each one, so the limit holds for the file as a
        // whole.
        std::size_t carried = 0;
        // The smallest picture is a type, a size and four empty texts.
        for (std::size_t n = in.count(kMaxPictures, 24); n > 0 && in.good(); --n) {
          Picture& picture = info.pictures.emplace_back();
          picture.type = in.i32();
          picture.mime = in.text();
          picture.description = in.text();
          picture.size = in.u32();
          picture.sha256 = in.text();
          picture.data = in.text();
          carried += picture.data.size();
          // A read that failed inside the picture is caught here too, as it leaves the sha256 text
          // empty instead of 64 characters long.
          if (picture.type < kNoPictureType || picture.type > 255 ||
              picture.mime.size() > kMaxPictureText ||
              picture.description.size() > kMaxPictureText || picture.sha256.size() != 64 ||
              (!picture.carried() && !picture.data.empty()) || carried > kMaxPictureBytes) {
            return std::nullopt;
          }
        }
        info.picturesLeftOut = in.u32();
      }
      // End of field: pictures.
      if (has & kMp4) {
        Mp4Fields& mp4 = info.mp4.emplace();
        mp4.grouping = in.text();
        mp4.composer = in.text();
        mp4.disk = in.u32();
        mp4.bpm = in.u32();
        mp4.cover = in.text();
      }
      break;
    }
    default:
      return std::nullopt;
  }
  // Both tests are needed: a failed read empties the cursor, which then looks like a proper end,
  // while bytes left over show up in atEnd() alone.
  if (!in.good() || !in.atEnd()) return std::nullopt;
  return record;
}

// RECORD is changed only when kRecord is returned. A frame above kMaxRecordBytes counts as
// malformed, the same as one that doesn't decode.
RecordReader::Next RecordReader::next(WorkerRecord& record) {
  std::string_view payload;
  switch (frames_.next(payload, kMaxRecordBytes)) {
    case FrameBuffer::Next::kIncomplete:
      return Next::kIncomplete;
    case FrameBuffer::Next::kTooLarge:
      return Next::kMalformed;
    case FrameBuffer::Next::kFrame:
      break;
  }
  std::optional<WorkerRecord> decoded = decodeRecord(payload);
  if (!decoded) return Next::kMalformed;
  record = std::move(*decoded);
  return Next::kRecord;
}

}  // namespace tagprobe
