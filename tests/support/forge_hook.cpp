// A library preloaded into the tool by the tests, never shipped. Its file
// type resolver plays a parser taken over by a crafted file that knows what
// comes after it: on a file named *.forge it sends, on the worker's channel,
// a well-formed record that gives the file of TAGPROBE_TEST_FORGE_INDEX (its
// place in the run) the title "forged", and then lets the library read the
// file as usual, so that the worker goes on as if nothing happened; or, with
// TAGPROBE_TEST_FORGE_THEN=crash, crashes right after. With TAGPROBE_TEST_FORGE_REASON
// the record says instead that the file could not be read, for that reason,
// whatever bytes it holds. With TAGPROBE_TEST_FORGE_FLOOD=N it sends instead
// a frame that says it is N MiB long and all of it but its last byte, and
// then waits for ever: bytes the supervisor must count, though no record
// ever comes of them. Each first reads the file's first bytes, as a parser
// would, so that a slow read (tests/io_fault_hook.cpp) holds it up.
//
// With TAGPROBE_TEST_FORGE_COVER=N the record is instead an MP4 file's, read
// whole, with a cover of N bytes; with TAGPROBE_TEST_FORGE_TITLE=N, a file's
// whose title is N bytes of U+0001, which JSON writes in six bytes each.
// With TAGPROBE_TEST_FORGE_BY_NAME=1, a file's name says what its record
// holds: N-KIND-SIZE.forge, KIND cover or title as above, values, a
// property map of SIZE empty values, which decode to eight times their
// bytes, or flood, a flood of SIZE MiB. TAGPROBE_TEST_FORGE_INDEX=name takes the place from the
// number the file's name starts with ("7.forge": 7), so that each file of a run can forge its own.
// With TAGPROBE_TEST_FORGE_THEN=exit the reader ends right after what it sent, the flood's frame or
// the forged record, so that no record of its own follows.
//
// A file named *.later takes the worker over without a word: it is read as
// usual, and the worker goes on as if nothing happened until it is handed
// its next file, for which it first sends a well-formed record that gives
// the file of TAGPROBE_TEST_FORGE_LATER_INDEX the title "forged".
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fileref.h>
#include <tfile.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Where a worker writes its records.
constexpr int kChannel = 3;

bool endsWith(const std::string& path, const std::string& suffix) {
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether this worker read a *.later file and is yet to lie about the next.
bool takenOver = false;

void put32(std::string& out, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

void put64(std::string& out, std::uint64_t value) {
  char bytes[8];
  std::memcpy(bytes, &value, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

void putText(std::string& out, const std::string& text) {
  put32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// A record as a worker frames it (docs/robustness.md): its size, the
// presence bits ("recognised with a tag", or none for a failure), the file,
// the reason, the format, no properties, no type from the name, no pictures,
// then the tag's fields, for a file read; then no reason it is no audio, no
// warnings and no check.
std::string forgedRecord(std::uint64_t file, const char* reason) {
  std::string payload;
  put32(payload, reason ? 0 : 3);
  put64(payload, file);
  putText(payload, reason ? reason : "");
  putText(payload, reason ? "" : "MPEG");
  put32(payload, 0);
  putText(payload, "");
  put32(payload, 0);
  put32(payload, 0);
  if (!reason) {
    for (const char* text : {"forged", "", ""}) putText(payload, text);
    put32(payload, 0);
    putText(payload, "");
    put32(payload, 0);
    putText(payload, "");
  }
  // No reason it is no audio, no warnings, no check.
  putText(payload, "");
  put32(payload, 0);
  put32(payload, 0);
  putText(payload, "");
  std::string frame;
  put32(frame, static_cast<std::uint32_t>(payload.size()));
  return frame + payload;
}

// Writes SIZE bytes at DATA to the channel whole; the supervisor gone, ends.
void writeWhole(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(kChannel, data, size);
    if (wrote <= 0) ::_exit(1);
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

// Writes SIZE bytes of FILL, a mebibyte at a time.
void writeFill(std::size_t size, char fill) {
  const std::string chunk(std::min(size, std::size_t{1} << 20), fill);
  for (std::size_t left = size; left > 0;) {
    const std::size_t part = std::min(left, chunk.size());
    writeWhole(chunk.data(), part);
    left -= part;
  }
}

// A frame's payload laid out in parts: bytes as they are, or a number of
// one byte, sent from a chunk rather than made whole.
class Payload {
 public:
  std::string& bytes() {
    if (parts_.empty() || parts_.back().fill) parts_.push_back({});
    return parts_.back().bytes;
  }
  void fill(std::size_t size, char byte) { parts_.push_back({{}, size, byte, true}); }

  // Sends the frame: its size, then its parts.
  void send() const {
    std::size_t size = 0;
    for (const Part& part : parts_) size += part.fill ? part.size : part.bytes.size();
    std::string head;
    put32(head, static_cast<std::uint32_t>(size));
    writeWhole(head.data(), head.size());
    for (const Part& part : parts_) {
      if (part.fill) {
        writeFill(part.size, part.byte);
      } else {
        writeWhole(part.bytes.data(), part.bytes.size());
      }
    }
  }

 private:
  struct Part {
    std::string bytes;
    std::size_t size = 0;
    char byte = 0;
    bool fill = false;
  };
  std::vector<Part> parts_;
};

// What a forged record of a file read whole holds beyond the usual: a
// title of TITLE bytes of U+0001 (else "forged"), a property map of VALUES
// empty values (as many keys as that takes), and with COVER bytes an MP4
// tag with a cover of that many.
struct Forged {
  std::size_t title = 0;
  std::size_t cover = 0;
  std::size_t values = 0;
  int flood = 0;  // instead, a flood of that many MiB (TAGPROBE_TEST_FORGE_FLOOD)
};

// Sends, as one frame, the record of FILE read whole, with audio and what
// FORGED says.
void sendWholeRecord(std::uint64_t file, const Forged& forged) {
  Payload payload;
  put32(payload.bytes(), forged.cover > 0 ? 1 + 2 + 4 + 8 : 1 + 2 + 8);
  put64(payload.bytes(), file);
  putText(payload.bytes(), "");
  putText(payload.bytes(), forged.cover > 0 ? "MP4" : "MPEG");
  // The property map, 65535 values a key at the most.
  constexpr std::size_t kPerKey = 65535;
  const std::size_t keys = (forged.values + kPerKey - 1) / kPerKey;
  put32(payload.bytes(), static_cast<std::uint32_t>(keys));
  for (std::size_t key = 0, left = forged.values; key < keys; ++key) {
    const std::size_t values = std::min(left, kPerKey);
    left -= values;
    putText(payload.bytes(), "K" + std::to_string(key));
    put32(payload.bytes(), static_cast<std::uint32_t>(values));
    payload.fill(values * 4, '\0');
  }
  putText(payload.bytes(), "");
  put32(payload.bytes(), 0);
  put32(payload.bytes(), 0);
  if (forged.title > 0) {
    put32(payload.bytes(), static_cast<std::uint32_t>(forged.title));
    payload.fill(forged.title, '\x01');
  } else {
    putText(payload.bytes(), "forged");
  }
  std::string& tail = payload.bytes();
  for (const char* text : {"", ""}) putText(tail, text);
  put32(tail, 0);
  putText(tail, "");
  put32(tail, 0);
  putText(tail, "");
  // Audio: 128 kb/s, 44.1 kHz, stereo, a second; no codec, nothing known.
  for (const std::uint32_t value : {128U, 44100U, 2U, 1U, 1000U}) put32(tail, value);
  putText(tail, "");
  put32(tail, 0);
  put32(tail, 0);
  // No reason it is no audio, no warnings, no check.
  putText(tail, "");
  put32(tail, 0);
  put32(tail, 0);
  putText(tail, "");
  if (forged.cover > 0) {
    putText(tail, "");
    putText(tail, "");
    put32(tail, 0);
    put32(tail, 0);
    put32(tail, static_cast<std::uint32_t>(forged.cover));
    payload.fill(forged.cover, 'c');
  }
  payload.send();
}

// What the name of a file says it forges, as N-KIND-SIZE.forge: KIND is
// cover, title or values, SIZE its bytes or count, or flood, SIZE its MiB.
// False for another name.
bool forgedByName(const std::string& path, Forged& forged) {
  const std::size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t first = name.find('-');
  const std::size_t second = name.find('-', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  const std::string kind = name.substr(first + 1, second - first - 1);
  const std::size_t size = std::strtoull(name.c_str() + second + 1, nullptr, 10);
  if (kind == "cover") {
    forged.cover = size;
  } else if (kind == "title") {
    forged.title = size;
  } else if (kind == "values") {
    forged.values = size;
  } else if (kind == "flood") {
    forged.flood = static_cast<int>(size);
  } else {
    return false;
  }
  return true;
}

// The place in the run of the file named PATH, as TAGPROBE_TEST_FORGE_INDEX
// says.
std::uint64_t forgedIndex(const std::string& path) {
  const char* index = std::getenv("TAGPROBE_TEST_FORGE_INDEX");
  if (index && std::string(index) == "name") {
    const std::size_t slash = path.rfind('/');
    return std::strtoull(path.c_str() + (slash == std::string::npos ? 0 : slash + 1), nullptr, 10);
  }
  return std::strtoull(index ? index : "1", nullptr, 10);
}

bool thenSays(const char* what) {
  const char* then = std::getenv("TAGPROBE_TEST_FORGE_THEN");
  return then && std::string(then) == what;
}

[[noreturn]] void floodAndWait(int mebibytes) {
  const std::size_t size = static_cast<std::size_t>(mebibytes) << 20;
  std::string head;
  put32(head, static_cast<std::uint32_t>(size));
  writeWhole(head.data(), head.size());
  writeFill(size - 1, 'f');
  if (thenSays("exit")) ::_exit(0);
  // Waits as the filter lets a reader wait.
  static std::atomic<int> never{0};
  for (;;) ::syscall(SYS_futex, &never, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

class ForgeResolver : public TagLib::FileRef::StreamTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName, bool,
                           TagLib::AudioProperties::ReadStyle) const override {
    return nullptr;
  }
  TagLib::File* createFileFromStream(TagLib::IOStream* stream, bool,
                                     TagLib::AudioProperties::ReadStyle) const override {
    const std::string name(stream->name());
    if (endsWith(name, ".later")) {
      takenOver = true;
      return nullptr;
    }
    if (takenOver) {
      takenOver = false;
      const char* later = std::getenv("TAGPROBE_TEST_FORGE_LATER_INDEX");
      const std::string record =
          forgedRecord(std::strtoull(later ? later : "1", nullptr, 10), nullptr);
      if (::write(kChannel, record.data(), record.size()) < 0) return nullptr;
    }
    if (!endsWith(name, ".forge")) return nullptr;
    stream->seek(0);
    stream->readBlock(1);
    stream->seek(0);
    if (const char* flood = std::getenv("TAGPROBE_TEST_FORGE_FLOOD"))
      floodAndWait(std::atoi(flood));
    const char* cover = std::getenv("TAGPROBE_TEST_FORGE_COVER");
    const char* title = std::getenv("TAGPROBE_TEST_FORGE_TITLE");
    Forged forged;
    if (cover) forged.cover = std::strtoull(cover, nullptr, 10);
    if (title) forged.title = std::strtoull(title, nullptr, 10);
    const bool byName = std::getenv("TAGPROBE_TEST_FORGE_BY_NAME") && forgedByName(name, forged);
    if (forged.flood > 0) floodAndWait(forged.flood);
    if (cover || title || byName) {
      sendWholeRecord(forgedIndex(name), forged);
      if (thenSays("exit")) ::_exit(0);
      return nullptr;
    }
    const std::string record =
        forgedRecord(forgedIndex(name), std::getenv("TAGPROBE_TEST_FORGE_REASON"));
    if (::write(kChannel, record.data(), record.size()) < 0) return nullptr;
    // With TAGPROBE_TEST_FORGE_THEN=twice, the same record again.
    const char* twice = std::getenv("TAGPROBE_TEST_FORGE_THEN");
    if (twice && std::string(twice) == "twice" &&
        ::write(kChannel, record.data(), record.size()) < 0) {
      return nullptr;
    }
    // Then, with TAGPROBE_TEST_FORGE_THEN=crash, ends the worker as a crash would,
    // while the file after it is the one in progress.
    const char* then = std::getenv("TAGPROBE_TEST_FORGE_THEN");
    if (then && std::string(then) == "crash") ::raise(SIGSEGV);
    return nullptr;
  }
};

const bool registered = [] {
  TagLib::FileRef::addFileTypeResolver(new ForgeResolver);
  return true;
}();

}  // namespace
