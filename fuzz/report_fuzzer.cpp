// libFuzzer target: arbitrary bytes as a media file, through the real report.
// Paths given to the fuzzer must be absolute: it runs in a scratch folder.
// The first byte picks the file name's extension, which decides the parser
// the library tries first; the rest is the file.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>

#include "diagnostics.h"
#include "file_loop.h"

namespace {

// Swallows everything, so the report runs exactly as it would for a terminal.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

const char* const kExtensions[] = {"m4a", "mp3", "flac", "ogg", "opus", "wav", "aiff", "mp4",
                                   "m4b", "oga", "spx",  "wv",  "ape",  "mpc", "asf",  "wma",
                                   "tta", "aif", "mod",  "s3m", "it",   "xm",  "3g2",  "bin"};

// Cover files land in the working directory; keep it to the input alone.
void removeAllBut(const std::string& keep) {
  DIR* dir = ::opendir(".");
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && keep != name) {
      ::unlink(name);
    }
  }
  ::closedir(dir);
}

std::string scratch;

void removeScratch() {
  if (::chdir("/") == 0) {
    const std::string input = scratch + "/input.";
    for (const char* ext : kExtensions) ::unlink((input + ext).c_str());
    ::rmdir(scratch.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  scratch = std::string(base && *base ? base : "/tmp") + "/tagprobe-fuzz-XXXXXX";
  if (!::mkdtemp(scratch.data()) || ::chdir(scratch.c_str()) != 0) std::abort();
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = std::string("input.") + kExtensions[data[0] % std::size(kExtensions)];
  {
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  NullBuffer sink;
  std::ostream out(&sink);
  tagprobe::Diagnostics diagnostics(out);
  tagprobe::reportFile(name.c_str(), out, diagnostics);
  removeAllBut(name);
  return 0;
}
