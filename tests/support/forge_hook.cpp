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
// ever comes of them.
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

namespace {

// Where a worker writes its records.
constexpr int kChannel = 3;

bool isForgeFile(const std::string& path) {
  const std::string suffix = ".forge";
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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

[[noreturn]] void floodAndWait(int mebibytes) {
  const std::size_t size = static_cast<std::size_t>(mebibytes) << 20;
  std::string head;
  put32(head, static_cast<std::uint32_t>(size));
  writeWhole(head.data(), head.size());
  const std::string chunk(std::size_t{1} << 20, 'f');
  for (std::size_t left = size - 1; left > 0;) {
    const std::size_t part = std::min(left, chunk.size());
    writeWhole(chunk.data(), part);
    left -= part;
  }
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
    if (!isForgeFile(std::string(stream->name()))) return nullptr;
    if (const char* flood = std::getenv("TAGPROBE_TEST_FORGE_FLOOD"))
      floodAndWait(std::atoi(flood));
    const char* index = std::getenv("TAGPROBE_TEST_FORGE_INDEX");
    const std::string record = forgedRecord(std::strtoull(index ? index : "1", nullptr, 10),
                                            std::getenv("TAGPROBE_TEST_FORGE_REASON"));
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
