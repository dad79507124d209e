// Writes the seeds of the fuzzers of every message between the tool's
// processes: the payloads of a few records such as a worker sends for real
// files, failures and out-of-memory (record_fuzzer.cpp), and of path
// requests, the opener's requests and answers and the zygote's requests and
// news (wire_fuzzer.cpp), each kind in a folder of its own. The committed
// fuzz/corpus/MESSAGE/ folders were made by it.
// Usage: make_wire_seeds SEED_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "wire/opener_messages.h"
#include "wire/path_request.h"
#include "wire/worker_record.h"
#include "wire/zygote_messages.h"

namespace {

using tagprobe::FileRead;

// The base of the FLAC and MP4 records below. Whatever is set here stays in them unless they
// replace it: the MP4 ones, and the chapters built on them, keep the failed check.
FileRead mp3() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "MPEG";
  read.info.tag = tagprobe::TagFields{"Title", "Artist", "Album", 2024, "Comment", 3, "Rock"};
  read.info.audio = tagprobe::AudioFields{128,
                                          44100,
                                          2,
                                          3,
                                          3135,
                                          std::nullopt,
                                          "MP3",
                                          tagprobe::AudioFields::kNo,
                                          tagprobe::AudioFields::kVariable};
  // A failed check carries its reason as text; the FLAC record below has the other case, a passed
  // check with an empty text.
  read.info.check = {
      tagprobe::StreamCheck::kFailed,
      "it ends 120 bytes short of what its stream says (the MPEG frame at byte 51200)"};
  return read;
}

FileRead flacWithProperties() {
  FileRead read = mp3();
  read.info.format = "FLAC";
  read.info.audio = tagprobe::AudioFields{1411,
                                          96000,
                                          6,
                                          0,
                                          250,
                                          24,
                                          "FLAC",
                                          tagprobe::AudioFields::kYes,
                                          tagprobe::AudioFields::kVariable};
  // The warning and nameSays go together: the record's format is FLAC while the name stands for
  // MPEG.
  read.info.warnings = {"read as FLAC: its name says MPEG"};
  read.info.nameSays = "MPEG";
  read.info.check = {tagprobe::StreamCheck::kPassed, ""};
  // Two values under one key, an empty value, and one with a two-byte UTF-8 character, a newline
  // and a terminal escape, so that lengths and raw bytes are both exercised.
  read.info.properties = {{"ALBUM", {"Album"}},
                          {"ARTIST", {"One", "Two"}},
                          {"COMMENT", {""}},
                          {"TITLE", {"T\xc3\xadtulo\n\x1b[31m"}}};
  return read;
}

FileRead m4aWithCover() {
  FileRead read = mp3();
  read.info.format = "MP4";
  // The explicit 16 keeps the zero bytes: 8 of signature, 4 of length, 4 of "IHDR". Without it the
  // string would stop at the first zero, after 8 bytes.
  read.info.mp4 = tagprobe::Mp4Fields{"Grouping", "Composer", 1, 120,
                                      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)};
  return read;
}

FileRead m4aNoCover() {
  FileRead read = m4aWithCover();
  // Emptying the cover leaves the MP4 fields present, while the reset on the next line removes the
  // audio fields altogether.
  read.info.mp4->cover.clear();
  read.info.audio.reset();
  return read;
}

FileRead tagOnly() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "Ogg Vorbis";
  // Present with default values only, which the encoding has to keep apart from no tag at all.
  read.info.tag = tagprobe::TagFields{};
  return read;
}

FileRead audioOnly() {
  FileRead read;
  read.info.recognised = true;
  read.info.format = "WAV";
  // Three of the numbers are negative, to exercise the sign of those fields.
  read.info.audio = tagprobe::AudioFields{-1,
                                          8000,
                                          1,
                                          -75,
                                          -75123,
                                          8,
                                          "PCM",
                                          tagprobe::AudioFields::kYes,
                                          tagprobe::AudioFields::kConstant};
  // Set together with audio fields, so the seed holds both at once.
  read.info.notAudio = "it is empty";
  return read;
}

FileRead failed(std::string why) {
  FileRead read;
  read.error = std::move(why);
  return read;
}

FileRead outOfMemory() {
  FileRead read;
  read.outOfMemory = true;
  read.error = "out of memory";
  return read;
}

// Built on the record without a cover, so it has MP4 fields but no audio fields. The second
// chapter starts at 60000, where the first ends, and has an empty text.
FileRead m4bWithChapters() {
  FileRead read = m4aNoCover();
  read.info.properties = {{"TITLE", {"Book"}}};
  read.info.chapters = std::vector<tagprobe::Chapter>{{0, 60000, "One"}, {60000, 120500, ""}};
  return read;
}

FileRead flacWithPictures() {
  FileRead read = flacWithProperties();
  read.info.nameSays = "MPEG";
  tagprobe::Picture front;
  front.type = 3;
  front.mime = "image/png";
  front.description = "front";
  front.data = std::string("\x89PNG\r\n\x1a\n", 8);
  // Matches the 8 bytes of data above; the two are set separately, so a change to one needs the
  // other changed by hand.
  front.size = 8;
  // As long as a SHA-256 digest in hexadecimal, but not computed from the data.
  front.sha256 = std::string(64, 'a');
  // Copied before its data is cleared, so the second picture still states a size of 8 and a digest
  // while carrying no bytes.
  tagprobe::Picture listed = front;
  listed.type = 4;
  listed.data.clear();
  read.info.pictures = {front, listed};
  read.info.picturesLeftOut = 2;
  return read;
}

// Writes BYTES as the seed NAME of the fuzzer of KIND; false when it cannot.
bool writeSeed(const std::string& dir, const std::string& kind, const std::string& name,
               const std::string& bytes) {
  const std::string folder = dir + "/" + kind;
  // Every seed calls this; a folder that is already there is no error.
  std::filesystem::create_directories(folder);
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A file that could not be opened leaves the stream failed, the write above then does nothing,
  // and this gives false.
  return static_cast<bool>(out);
}

// The payload of the one frame of a message appended to a string by APPEND.
template <typename Message>
std::string payloadOf(void (*append)(std::string&, const Message&), const Message& message) {
  // Message is deduced from both parameters, so the function and the message must agree on the
  // type. The string starts empty, which puts the frame's size in its first 4 bytes, and the last
  // line cuts those off.
  std::string out;
  append(out, message);
  return out.substr(4);
}

// A request of KIND, with FILE, LOOK_UP and PATH, the rest empty.
tagprobe::OpenRequest requestOf(tagprobe::OpenRequest::Kind kind, tagprobe::FileId file,
                                std::uint32_t lookUp, std::string path) {
  // Fields not set here, such as root and skip, keep their defaults; the callers that need them
  // fill them in afterwards.
  tagprobe::OpenRequest request;
  request.kind = kind;
  request.file = file;
  request.lookUp = lookUp;
  request.path = std::move(path);
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_wire_seeds SEED_DIR\n";
    return 2;
  }
  const std::vector<std::pair<const char*, FileRead>> seeds = {
      {"mp3", mp3()},
      {"flac-properties", flacWithProperties()},
      {"m4a-cover", m4aWithCover()},
      {"m4a-no-cover", m4aNoCover()},
      {"tag-only", tagOnly()},
      {"audio-only", audioOnly()},
      {"unrecognised", FileRead()},
      {"error", failed("No such file or directory")},
      {"error-long", failed(std::string(300, 'e'))},
      {"out-of-memory", outOfMemory()},
      {"m4b-chapters", m4bWithChapters()},
      {"flac-pictures", flacWithPictures()},
  };
  const std::string dir = argv[1];
  // Each call to writeSeed stands to the left of the &&, so a failure does not stop the later
  // seeds from being written; it only turns the exit status to 1. With the operands swapped, the
  // first failure would skip the rest.
  bool written = true;
  // Each record gets the next number, from 0, so the order of the list decides the ids inside the
  // seeds: moving an entry changes their bytes.
  std::uint64_t file = 0;
  for (const auto& [name, read] : seeds) {
    // Set by encodeRecord when the cover is sent after the record; it is then appended so that the
    // seed is complete.
    bool coverFollows = false;
    std::string bytes = tagprobe::encodeRecord(tagprobe::FileId{file++}, read, coverFollows);
    if (coverFollows) bytes += read.info.mp4->cover;
    // The payload, without its frame's size.
    written = writeSeed(dir, "record", name, bytes.substr(4)) && written;
  }
  using tagprobe::FileId;
  using tagprobe::OpenAnswer;
  using tagprobe::OpenRequest;
  written = writeSeed(dir, "path-request", "file",
                      tagprobe::encodePathRequest({FileId{3}, 4096, "Music/a.mp3"}).substr(4)) &&
            written;
  written = writeSeed(dir, "open-request", "open",
                      payloadOf(tagprobe::appendOpenRequest,
                                requestOf(OpenRequest::Kind::kOpen, FileId{3}, 0, "a.mp3"))) &&
            written;
  // A look-up is told apart by its lookUp number and leaves the file id at its default; the open
  // request above does the reverse.
  written = writeSeed(dir, "open-request", "look-up",
                      payloadOf(tagprobe::appendOpenRequest,
                                requestOf(OpenRequest::Kind::kLookUp, FileId{}, 1, "b.m4a"))) &&
            written;
  written = writeSeed(dir, "open-request", "ping",
                      payloadOf(tagprobe::appendOpenRequest,
                                requestOf(OpenRequest::Kind::kPing, FileId{}, 0, ""))) &&
            written;
  // The number 2 and the skip of 40 come back in the "listed" answer below as lookUp 2 and first
  // 40, so the two seeds read as one exchange.
  OpenRequest list = requestOf(OpenRequest::Kind::kList, FileId{}, 2, "Music/Rock");
  list.root = "/home/user/Music";
  list.skip = 40;
  written = writeSeed(dir, "open-request", "list", payloadOf(tagprobe::appendOpenRequest, list)) &&
            written;
  // The same kind as the first open request, but with a root set, so that both forms of opening
  // have a seed.
  OpenRequest beneath = requestOf(OpenRequest::Kind::kOpen, FileId{5}, 0, "Music/Rock/a.mp3");
  beneath.root = "/home/user/Music";
  written = writeSeed(dir, "open-request", "open-beneath",
                      payloadOf(tagprobe::appendOpenRequest, beneath)) &&
            written;
  // Its kind is not set and stays the default; the other answers each set theirs. File 3 is the
  // one the first open request names.
  OpenAnswer opened;
  opened.file = FileId{3};
  opened.size = 3135;
  opened.opened = {2049, 131};
  // From here on this variable hides the function failed, which the list of records above has
  // already used.
  OpenAnswer failed;
  failed.kind = OpenAnswer::Kind::kFailed;
  failed.file = FileId{4};
  failed.reason = "No such file or directory";
  OpenAnswer lookedUp;
  lookedUp.kind = OpenAnswer::Kind::kLookedUp;
  lookedUp.lookUp = 1;
  lookedUp.identities = {{2049, 17}, {2049, 18}};
  OpenAnswer pong;
  pong.kind = OpenAnswer::Kind::kPong;
  OpenAnswer listed;
  listed.kind = OpenAnswer::Kind::kListed;
  listed.lookUp = 2;
  listed.first = 40;
  // Two entries with an empty reason and one with an error text, so that both forms occur in one
  // answer.
  listed.entries = {
      {"a.mp3", 1, ""}, {"Live", 2, ""}, {"gone.mp3", 7, "No such file or directory"}};
  listed.lookingAt = "link.mp3";
  listed.canonical = "/home/user/Music/Rock";
  listed.folder = {2049, 77};
  OpenAnswer notAFolder;
  notAFolder.kind = OpenAnswer::Kind::kListed;
  notAFolder.lookUp = 3;
  // Two flags joined in one field, with no entries and no canonical path; the "listed" answer
  // above leaves this field at its default.
  notAFolder.listed = OpenAnswer::kDone | OpenAnswer::kNotAFolder;
  // Every element has to be a pair of the same type for the braced list to be deduced, which is
  // why each name is wrapped with its answer.
  for (const auto& [name, answer] :
       {std::pair("opened", opened), std::pair("failed", failed), std::pair("looked-up", lookedUp),
        std::pair("pong", pong), std::pair("listed", listed),
        std::pair("not-a-folder", notAFolder)}) {
    written = writeSeed(dir, "open-answer", name, payloadOf(tagprobe::appendOpenAnswer, answer)) &&
              written;
  }
  // Written whole: unlike the messages above, nothing is cut from the front of the zygote's
  // requests and news.
  written =
      writeSeed(dir, "zygote-request", "forks", tagprobe::encodeZygoteRequest({4})) && written;
  using News = tagprobe::ZygoteNews;
  // "forked" and "ended" carry the same 4242, as news of one process would; "fork-failed" has 0 in
  // that place and a number in the last.
  for (const auto& [name, news] : {std::pair("forked", News{News::Kind::kForked, 4242, 0}),
                                   std::pair("fork-failed", News{News::Kind::kForkFailed, 0, 11}),
                                   std::pair("ended", News{News::Kind::kEnded, 4242, 139})}) {
    written = writeSeed(dir, "zygote-news", name, tagprobe::encodeZygoteNews(news)) && written;
  }
  return written ? 0 : 1;
}
