// The fields a CSV or TSV row, or a narrowed JSON object, holds: chosen by
// name with --fields, each a value of the file's JSON object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/json_report.h"
#include "report/json_writer.h"

namespace tagprobe {

struct ReportField {
  enum class Kind : unsigned char {
    kPath,
    kPathBytes,
    kRecognised,
    kFormat,
    kTitle,
    kArtist,
    kAlbum,
    kComment,
    kGenre,
    kYear,
    kTrack,
    kGrouping,
    kComposer,
    kDisk,
    kBpm,
    kCover,  // the name the cover was written to
    kBitrate,
    kSampleRate,
    kChannels,
    kLengthMs,
    kBitsPerSample,
    kCodec,
    kLossless,
    kBitrateMode,
    kErrors,
    kWarnings,
    kProperty,  // NAME is a key of the property map
  };
  Kind kind = Kind::kPath;
  std::string name;  // as given, and as the header and the JSON key show it
};

// The columns without --fields.
extern const char kDefaultFields[];

// The fields of LIST, names separated by commas: each a field name of the
// JSON report, or a key of the property map (upper case, or a freeform
// "----:MEAN:NAME"). Empty, with ERROR set, for a name that is neither, an
// empty name or one given twice.
std::vector<ReportField> parseFields(std::string_view list, std::string& error);

// Whether any of FIELDS needs the property map read.
bool needsProperties(const std::vector<ReportField>& fields);

// The value of FIELD in FILE's JSON object, as one piece of text: null and
// absent are empty, numbers decimal, true and false as words, texts with
// what is not UTF-8 as U+FFFD (as the JSON has it), and several values joined
// with kValueSeparator.
std::string fieldText(const ReportField& field, const JsonFile& file);
// The same, appended to OUT.
void appendFieldText(std::string& out, const ReportField& field, const JsonFile& file);

// What joins several values of one field in a cell.
extern const char kValueSeparator[];

// FILE's JSON object narrowed to FIELDS, in their order, on one line with
// its newline: each field's value as it is in the whole object (an absent
// property is null).
std::string jsonFieldsLine(const std::vector<ReportField>& fields, const JsonFile& file);
// The same line handed on to OUT in pieces as it is made.
void jsonFieldsLine(const std::vector<ReportField>& fields, const JsonFile& file,
                    const Pieces& out);

}  // namespace tagprobe
