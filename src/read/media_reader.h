// Reading one file through the metadata library. This, the stream and the
// MP4 items are the only code that calls the library: whatever a file does to
// it (a crash, an exhausted memory or CPU budget) happens while reading, never
// in the middle of printing or writing.
#pragma once

#include <string>
#include <vector>

#include "common/media_info.h"
#include "inputs/input_file.h"

namespace TagLib {
class IOStream;
}

namespace tagprobe {

// Everything the report needs of the file the library finds on STREAM, and
// read to ReadDepth::kEverything its whole property map (with the MP4 freeform items the map
// leaves out), its chapters and its pictures too, which the text report does
// not print and should not pay for. When the type STREAM's name gives finds
// no audio (or cannot read it) and its first bytes name another type, that
// type is read instead and NAME_SAYS set. May throw std::bad_alloc.
MediaInfo readMedia(TagLib::IOStream& stream, ReadDepth depth = ReadDepth::kReport);

// Reads PATH, from FILE when it was opened already, else opened here with
// openInput(). A file that cannot be opened, or a read of which fails (a
// failing disk, a share that errors), gets its reason in ERROR and nothing
// else; one that runs the library out of memory, "out of memory" and
// OUT_OF_MEMORY set. DEPTH as for readMedia().
FileRead readFile(const char* path, OpenedFile file = {}, ReadPlan plan = {});

// Reads PATH from FD, as readFile() does; FD stays open. SIZE_WHEN_OPENED is
// what the file measured when it was opened: one grown or shrunk since is
// read to the end it has now.
FileRead readHandedFile(const char* path, int fd, off_t sizeWhenOpened, ReadPlan plan);

// Reads empty files of a few names, in memory, so that the library's code
// that every read runs has been run once: the functions it calls through
// other libraries are bound then, and a process forked after this call
// finds them bound instead of looking each up on its first file, which
// costs a fresh process page faults in every library's symbol tables.
void warmUpLibrary();

// The file name extensions the library reads, in lower case, without the dot.
std::vector<std::string> mediaExtensions();

// The version of the metadata library the tool runs with, as "2.0.2".
std::string libraryVersion();

}  // namespace tagprobe
