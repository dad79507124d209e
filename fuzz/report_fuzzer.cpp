// libFuzzer target for three things on each input. First, the input as a media
// file, read through the library as a reader reads it (with the property
// map, and checked as --check checks it), then made into the text report, on
// a terminal and off one, the JSON object, and every field as CSV and TSV
// rows and as a narrowed object, with the cover written to a scratch folder:
// the first byte
// picks the file name's extension from the tests' list of them, which
// decides the parser the library tries first, and the rest is the file's
// bytes. fuzz/make_seeds.cpp writes seeds in that form. Second, those bytes
// through every stream walk of --check and the MP4 track reader, whatever
// type they are, so that each walk meets every kind of input. Third, the whole
// input as text through the terminal escaping (visibleText), whose output
// must be valid UTF-8 holding no C0 control, no DEL, no C1 control (U+0080
// to U+009F) and none of the characters that reorder or hide text; as a
// table cell, which must hold no bare separator or line break and never
// start as a formula; and as the kernel's cgroup files, whose parsers must
// take any bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "command/usable_cpus.h"
#include "common/diagnostics.h"
#include "common/visible_text.h"
#include "read/media_reader.h"
#include "report/field_list.h"
#include "report/file_report.h"
#include "report/table_report.h"
#include "stream/block_check.h"
#include "stream/flac_check.h"
#include "stream/mp4_boxes.h"
#include "stream/mpeg_check.h"
#include "stream/ogg_check.h"
#include "stream/riff_check.h"
#include "support/hostile.h"
#include "write/cover_export.h"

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

// Whether TEXT is valid UTF-8 that a terminal shows as it is: no control
// character of any kind, nothing that reorders or hides what follows.
bool showsAsItIs(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    unsigned int code = lead;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1fU;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0fU;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07U;
    } else if (lead >= 0x80) {
      return false;
    }
    if (text.size() - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xc0U) != 0x80) return false;
      code = (code << 6) | (next & 0x3fU);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
      return false;
    }
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return false;
    if ((code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) ||
        (code >= 0x2060 && code <= 0x2069) || code == 0xfeff) {
      return false;
    }
    at += length;
  }
  return true;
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

// Every field of the report, and property keys.
const std::vector<tagprobe::ReportField>& everyField() {
  static const std::vector<tagprobe::ReportField> fields = [] {
    std::string error;
    return tagprobe::parseFields(
        "path,pathBytes,recognised,format,title,artist,album,comment,genre,year,track,grouping,"
        "composer,disk,bpm,cover,bitrate,sampleRate,channels,lengthMs,bitsPerSample,codec,"
        "lossless,bitrateMode,errors,warnings,"
        "ALBUMARTIST,TITLE,REPLAYGAIN_TRACK_GAIN",
        error);
  }();
  return fields;
}

// The input as text for what is made of text: a table's cells, which must
// never hold a bare separator or line break, and the kernel's cgroup files,
// whose parsers must take any bytes.
void fuzzText(std::string_view text) {
  for (const bool terminal : {false, true}) {
    std::string tsv;
    tagprobe::appendCell(tsv, text, tagprobe::TableForm::kTsv, terminal);
    if (tsv.find_first_of("\t\n\r") != std::string::npos) std::abort();
    std::string csv;
    tagprobe::appendCell(csv, text, tagprobe::TableForm::kCsv, terminal);
    const bool quotedCell = !csv.empty() && csv.front() == '"';
    if (!quotedCell && csv.find_first_of(",\"\r\n") != std::string::npos) std::abort();
    if (tagprobe::formulaStart(csv.substr(quotedCell ? 1 : 0))) std::abort();
  }
  (void)tagprobe::cpuMaxQuota(text);
  (void)tagprobe::cfsQuota(text, text);
  (void)tagprobe::cgroupPath(text, "");
  (void)tagprobe::cgroupPath(text, "cpu");
  for (const char* controller : {"", "cpu"}) {
    if (const auto mount = tagprobe::cgroupMount(text, controller)) {
      (void)tagprobe::cgroupFolder(*mount, text);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!showsAsItIs(
          tagprobe::visibleText(std::string_view(reinterpret_cast<const char*>(data), size)))) {
    std::abort();
  }
  fuzzText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size == 0) return 0;
  const std::string name =
      scratch + "/input." +
      testing_support::kMediaExtensions[data[0] % std::size(testing_support::kMediaExtensions)];
  {
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  {
    tagprobe::MemorySource source(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    static_cast<void>(tagprobe::checkMpeg(source));
    static_cast<void>(tagprobe::checkFlac(source));
    static_cast<void>(tagprobe::checkOgg(source));
    static_cast<void>(tagprobe::checkMp4(source));
    static_cast<void>(tagprobe::readMp4AudioTrack(source));
    static_cast<void>(tagprobe::checkWav(source));
    static_cast<void>(tagprobe::checkAiff(source));
    static_cast<void>(tagprobe::checkWavPack(source));
    static_cast<void>(tagprobe::checkApe(source));
    static_cast<void>(tagprobe::checkTrueAudio(source));
  }
  NullBuffer sink;
  std::ostream out(&sink);
  tagprobe::Diagnostics diagnostics(out);
  const tagprobe::FileRead read = tagprobe::readFile(
      name.c_str(), {}, {tagprobe::ReadDepth::kEverything, tagprobe::CheckLevel::kStructure});
  tagprobe::CoverTarget target;
  target.dir = coverDir;
  for (const bool json : {false, true}) {
    for (const bool terminal : {false, true}) {
      tagprobe::ReportSettings settings;
      settings.json = json;
      settings.terminal = terminal;
      out << tagprobe::bannerText(name, settings);
      for (const tagprobe::ReportStep& step : tagprobe::reportSteps(name, read, settings)) {
        if (step.kind == tagprobe::ReportStep::Kind::kOutput) out << step.text;
        if (step.kind == tagprobe::ReportStep::Kind::kCover) {
          tagprobe::exportCover(step.text, step.shown, step.cover, target, diagnostics);
        }
      }
      if (json) out << tagprobe::jsonText(name, &read, std::nullopt, {});
    }
  }
  // The same file as every field of a row and of a narrowed object.
  const tagprobe::JsonFile file{name, read.error.empty() ? &read.info : nullptr, std::nullopt, {}};
  for (const bool terminal : {false, true}) {
    for (const auto form : {tagprobe::TableForm::kCsv, tagprobe::TableForm::kTsv}) {
      out << tagprobe::tableRow(everyField(), file, form, terminal);
    }
  }
  out << tagprobe::jsonFieldsLine(everyField(), file);
  emptyCovers();
  return 0;
}
