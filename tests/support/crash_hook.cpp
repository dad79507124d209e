// A library preloaded into the tool by the tests, never shipped. It registers
// a file type resolver that crashes the process, as a parser fault would, on
// any file whose name ends in ".crash", so crash isolation is tested with a
// real crash whatever faults the installed TagLib has or has fixed.
#include <signal.h>
#include <unistd.h>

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
  // store is volatile, so the compiler cannot drop it as undefined (it once
  // did, and the code ran on into whatever the linker put next).
  int* volatile nowhere = nullptr;
  *static_cast<volatile int*>(nowhere) = 1;
  // Never reached; a SIGSEGV all the same should it be.
  ::signal(SIGSEGV, SIG_DFL);
  ::raise(SIGSEGV);
  ::_exit(139);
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
