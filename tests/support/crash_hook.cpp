// A library preloaded into the tool by the tests, never shipped. It registers
// a file type resolver that crashes the process, as a parser fault would, on
// any file whose name ends in ".crash", so crash isolation is tested with a
// real crash whatever faults the installed TagLib has or has fixed.
#include <fileref.h>
#include <tfile.h>

#include <string>

namespace {

bool isCrashFile(const TagLib::FileName& name) {
  const std::string path(name);
  const std::string suffix = ".crash";
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

[[noreturn]] void crash() {
  // A store through a null pointer: SIGSEGV, as in a real parser fault. The
  // pointer itself is volatile, so the compiler cannot turn it into a trap.
  int* volatile nowhere = nullptr;
  *nowhere = 1;
  __builtin_unreachable();
}

class CrashResolver : public TagLib::FileRef::StreamTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName name, bool,
                           TagLib::AudioProperties::ReadStyle) const override {
    if (isCrashFile(name)) crash();
    return nullptr;
  }
  TagLib::File* createFileFromStream(TagLib::IOStream* stream, bool,
                                     TagLib::AudioProperties::ReadStyle) const override {
    if (isCrashFile(stream->name())) crash();
    return nullptr;
  }
};

const bool registered = [] {
  TagLib::FileRef::addFileTypeResolver(new CrashResolver);
  return true;
}();

}  // namespace
