// libFuzzer target: arbitrary bytes as a media file, through the real report.
// The first byte picks the file name's extension from the tests' list of
// them, which decides the parser the library tries first; the rest is the
// file. fuzz/make_seeds.cpp writes seeds in that form.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>

#include "common/diagnostics.h"
#include "report/file_report.h"
#include "support/hostile.h"

namespace {

// Swallows everything, so the report runs exactly as it would for a terminal.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The input files go to a scratch folder and the covers to a folder of their
// own inside it, emptied after each input so that nothing piles up.
std::string scratch;
std::string covers;
int coverDir = -1;

void emptyCovers() {
  DIR* dir = ::opendir(covers.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && entry->d_name[1] != '.')) {
      ::unlinkat(coverDir, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

void removeScratch() {
  emptyCovers();
  ::rmdir(covers.c_str());
  const std::string input = scratch + "/input.";
  for (const char* ext : testing_support::kMediaExtensions) ::unlink((input + ext).c_str());
  ::rmdir(scratch.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  scratch = std::string(base && *base ? base : "/tmp") + "/tagprobe-fuzz-XXXXXX";
  if (!::mkdtemp(scratch.data())) std::abort();
  covers = scratch + "/covers";
  if (::mkdir(covers.c_str(), 0700) != 0) std::abort();
  coverDir = ::open(covers.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (coverDir < 0) std::abort();
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name =
      scratch + "/input." +
      testing_support::kMediaExtensions[data[0] % std::size(testing_support::kMediaExtensions)];
  {
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  NullBuffer sink;
  std::ostream out(&sink);
  tagprobe::Diagnostics diagnostics(out);
  tagprobe::reportFile(name.c_str(),
                       tagprobe::ReportContext{tagprobe::ReportFormat(out, false), diagnostics,
                                               tagprobe::coversIn(coverDir)});
  emptyCovers();
  return 0;
}
