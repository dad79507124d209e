// What a worker sends the supervisor for each file it read: the record, and
// its framing on the channel. The supervisor trusts nothing in it beyond
// what the file's own report may say; a record that does not decode is a
// failure of the file in progress.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_id.h"
#include "common/media_info.h"
#include "wire/fields.h"
#include "wire/frames.h"

namespace tagprobe {

// The largest record a supervisor accepts: as much as a worker may hold.
constexpr std::uint32_t kMaxRecordBytes = std::uint32_t{1} << 30;

// Exit statuses by which a worker tells why it stopped before its last file:
// the allocation that failed was not inside a file's parse, so no record
// says so. Any other ending is a crash or a lie, and treated alike.
constexpr int kWorkerOutOfMemory = 4;
// How a reader ends that had no room for the descriptors of the files it was
// handed: a limit on open files lowered under its zygote, which forks every
// reader with the same; no file is to blame.
constexpr int kWorkerOutOfDescriptors = 5;

// The longest reason a record gives for a file it could not read, and the
// longest type name it carries.
constexpr std::size_t kMostRecordReason = 1024;
constexpr std::size_t kMostTypeName = 64;

// The most list items a record holds in all: the keys of its property map
// and their values, its chapters and its pictures together. A reader of the
// tool's own sends no more, however many its file has.
constexpr std::size_t kMostRecordItems = std::size_t{1} << 18;

// The most memory a list item of a record takes, a picture's aside: a
// property (a key and its list of texts) is the largest.
constexpr std::size_t kMostRecordItemBytes = 56;

// The most a payload of BYTES may cost once decoded beyond its own bytes:
// an item takes 4 bytes on the wire at the least (an empty text) and 32 in
// memory (a property, 8 and 56), a text's bytes take as many again, and a
// record holds kMostRecordItems items, kMaxPictures of them pictures, at
// the most.
constexpr std::size_t worstDecodedExtra(std::size_t bytes) {
  return std::min(bytes * 7,
                  kMostRecordItems * kMostRecordItemBytes + kMaxPictures * 4 * sizeof(Picture));
}

// One file's record: which file, and what reading it gave.
struct WorkerRecord {
  FileId file;
  FileRead read;
};

// The record for FILE and READ as one frame: a 4-byte size, then the
// payload. The cover's bytes come last, so that a large one can be written
// from where it lies: ENCODED holds everything up to them, and the caller
// writes ENCODED and then the cover's bytes, which are its own frame's end.
// A reason or a type name that is not plain text goes escaped.
std::string encodeRecord(FileId file, const FileRead& read, bool& coverFollows);

// Collects frames from the bytes read off a channel.
class RecordReader {
 public:
  // Records of files read to DEPTH: a text run's reader sends no property
  // map, chapters or pictures, a JSON run's no picture bytes, and one that
  // does is refused before they are built.
  explicit RecordReader(ReadDepth depth = ReadDepth::kPictures) : depth_(depth) {}

  // Adds bytes that arrived.
  void append(const char* bytes, std::size_t size) { frames_.append(bytes, size); }

  enum class Next : unsigned char { kRecord, kIncomplete, kMalformed };
  // Takes the next whole frame into RECORD when there is one.
  Next next(WorkerRecord& record);

  // Whether bytes of a frame not yet complete are waiting, and the memory
  // they cost: what they hold, and what they may decode to beyond it.
  bool midFrame() const { return frames_.midFrame(); }
  std::size_t heldBytes() const {
    return frames_.heldBytes() + worstDecodedExtra(frames_.waitingBytes());
  }

 private:
  FrameBuffer frames_;
  ReadDepth depth_;
};

// Decodes one frame's payload; nothing when it is not a well-formed record.
// It builds no more than a fixed multiple of the payload's size, whatever
// its counts say, and refuses a payload larger than kMaxRecordBytes. Read to
// ReadDepth::kReport, a record may hold no property map, chapters or
// pictures; read to ReadDepth::kEverything, no picture's bytes. Its reason
// and type names must be plain text (isPlainText) within their bounds.
std::optional<WorkerRecord> decodeRecord(std::string_view payload,
                                         ReadDepth depth = ReadDepth::kPictures);

// Every field of a payload, in the order on the wire, for its documentation.
std::vector<WireField> recordFields();

// The bytes READ holds in memory, all it holds: its images, its texts, its
// lists and their items; what a record decoded costs while it waits.
std::size_t heldBytes(const FileRead& read);

}  // namespace tagprobe
