// The report of one file as bytes and steps, a pure function of what was
// read: the text report's banner and blocks, or its JSON object, with the
// cover to be written and the failures to be told, in the order they are to
// be carried out. Nothing here reads a file or writes one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/media_info.h"
#include "common/run_config.h"
#include "report/field_list.h"
#include "report/json_writer.h"
#include "report/report_format.h"
#include "report/table_report.h"

namespace tagprobe {

// One step of a file's report.
struct ReportStep {
  enum class Kind : unsigned char {
    kOutput,   // TEXT goes to standard output
    kCover,    // write COVER under TEXT in the cover folder; SHOWN is how it is named
    kFailure,  // the file failed, for the reason TEXT
    kWarning,  // TEXT is to be said of the file, which did not fail for it
    kPicture,  // write picture PLACE, COVER, under TEXT in the pictures folder, shown as SHOWN
  };
  Kind kind = Kind::kOutput;
  std::string text;
  std::string shown;
  std::string_view cover;  // the image, borrowed from the file's FileRead
  std::size_t place = 0;   // kPicture: its index among the file's pictures
};

// How the report names and shows things: the run's choices that printing
// needs.
struct ReportSettings {
  bool json = false;                // a record per file, not the text report: JSON, CSV or TSV
  std::optional<TableForm> table;   // CSV or TSV rows instead of JSON objects
  std::vector<ReportField> fields;  // the row's fields; for JSON, empty for the whole object
  bool terminal = false;            // standard output is a terminal: outside text is escaped
  bool covers = true;               // MP4 covers are written and announced
  std::string coversShown;          // "" or "DIR/", put before a cover's name where it is shown
  bool pictures = false;            // every picture is written (--pictures)
  std::string picturesShown;        // "" or "DIR/", as for covers
  CheckLevel check = CheckLevel::kNone;  // how closely streams were checked
};
ReportSettings reportSettings(const RunConfig& config);

// The banner of PATH, which goes out before the file is read: so that a
// file the library never comes back from is still named. Empty in JSON.
std::string bannerText(std::string_view path, const ReportSettings& settings);

// Everything of PATH's report after the banner, in order. In text: its
// blocks (for an MP4 tag with its cover line, then the cover step, then the
// rest), or the reason it could not be read; a file the library does not
// recognise, or in which it finds no audio, also fails. A file read as the
// type its content names, against its name, first gets a warning, as does
// each of the reader's warnings. A file whose bytes say it is no audio (empty,
// AppleDouble) fails for that, in place of the library's reason; one whose
// stream check found a fault fails for it. In JSON: the cover
// step, if any, and the failures; the object itself is jsonText(), once the
// cover's fate is known. With pictures on, each picture after the rest (in
// text with its line), and a failure for each not carried.
std::vector<ReportStep> reportSteps(std::string_view path, const FileRead& read,
                                    const ReportSettings& settings);

// The steps of PATH when it could not be read at all, for REASON.
std::vector<ReportStep> failureSteps(std::string_view reason);

// What comes before the first file: a table's header row; else nothing.
std::string headerText(const ReportSettings& settings);

// The record of PATH as SETTINGS want it: its JSON object, narrowed to the
// fields if any, or its table row; of what jsonText() takes. Handed on to
// OUT in pieces as it is made, never whole in memory: a JSON line in pieces
// of at most a kibibyte (or a value's bytes as they lie), a row a cell at a
// time.
void printRecord(std::string_view path, const FileRead* read,
                 const std::optional<std::string>& coverFile, std::vector<std::string> errors,
                 std::vector<std::optional<std::string>> pictureFiles,
                 std::vector<std::string> warnings, const ReportSettings& settings,
                 const Pieces& out);
// The same record as one string.
std::string recordText(std::string_view path, const FileRead* read,
                       const std::optional<std::string>& coverFile, std::vector<std::string> errors,
                       std::vector<std::optional<std::string>> pictureFiles,
                       std::vector<std::string> warnings, const ReportSettings& settings);

// The JSON object of PATH, on its line: what READ holds (nothing when it is
// null: the file could not be read), the names its cover and its pictures
// (by place) were written to if they were, its failures, as after
// `tagprobe: "PATH": `, its warnings likewise, and how closely its stream was
// checked.
std::string jsonText(std::string_view path, const FileRead* read,
                     const std::optional<std::string>& coverFile, std::vector<std::string> errors,
                     std::vector<std::optional<std::string>> pictureFiles = {},
                     std::vector<std::string> warnings = {}, CheckLevel check = CheckLevel::kNone);

// The reasons a file fails that say nothing about the system.
extern const char kCannotRead[];  // the library does not recognise it
extern const char kNoAudio[];     // it is recognised, but holds no audio stream

}  // namespace tagprobe
