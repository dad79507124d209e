/*
 * Checks how a comma-separated list of names becomes report fields, and how each field's value
 * comes out as plain text and as JSON. The first test runs parseFields over good and bad lists,
 * then asks needsProperties about the result. The second parses one list and hands the same fields
 * to fieldText and jsonFieldsLine, for a file with media info and for one without. Errors come
 * back through the string passed in, which is empty after a good list.
 */
#include "report/field_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagprobe {
namespace {

TEST(FieldList, NamesAreTheJsonsOrPropertyKeys) {
  const struct {
    const char* list;
    std::vector<ReportField::Kind> kinds;
    const char* error;
  } cases[] = {
      {"path", {ReportField::Kind::kPath}, ""},
      {"path,ALBUMARTIST,lengthMs",
       {ReportField::Kind::kPath, ReportField::Kind::kProperty, ReportField::Kind::kLengthMs},
       ""},
      {"----:com.example:note,MUSICBRAINZ_TRACKID",
       {ReportField::Kind::kProperty, ReportField::Kind::kProperty},
       ""},
      // A name with lower case that no field has is a typo, not a key.
      {"titel", {}, "unknown field 'titel'"},
      {"Title", {}, "unknown field 'Title'"},
      {"", {}, "an empty field name"},
      {"path,", {}, "an empty field name"},
      {",path", {}, "an empty field name"},
      {"title,title", {}, "field 'title' given twice"},
  };
  for (const auto& c : cases) {
    std::string error;
    // A bad list must give no fields at all, even when part of it is good: "title,title" starts
    // with a known name, yet its expected kinds are empty.
    const std::vector<ReportField> fields = parseFields(c.list, error);
    EXPECT_EQ(error, c.error) << c.list;
    std::vector<ReportField::Kind> kinds;
    for (const ReportField& field : fields) kinds.push_back(field.kind);
    EXPECT_EQ(kinds, c.kinds) << c.list;
  }
  std::string error;
  EXPECT_FALSE(parseFields(kDefaultFields, error).empty());
  EXPECT_EQ(error, "");
  EXPECT_FALSE(needsProperties(parseFields(kDefaultFields, error)));
  EXPECT_TRUE(needsProperties(parseFields("path,ALBUMARTIST", error)));
}

TEST(FieldList, EachValueIsTheJsonsAsText) {
  std::string error;
  const std::vector<ReportField> fields =
      parseFields("path,pathBytes,recognised,title,year,bitsPerSample,KEY,NONE,errors", error);
  ASSERT_EQ(error, "");
  MediaInfo info;
  info.recognised = true;
  info.tag = TagFields{};
  info.tag->title = "bad \xff title";
  info.tag->year = 2024;
  info.audio = AudioFields{};
  info.properties = {{"KEY", {"a", "b"}}};
  // The file holds a pointer to info, so info must outlive it. The byte e9 before a dot is not
  // valid UTF-8: path shows U+FFFD instead, and pathBytes keeps the raw name in base64, where 6e
  // e9 2e becomes "buku".
  const JsonFile file{"n\xe9.mp3", &info, std::nullopt, {}};
  std::vector<std::string> texts;
  for (const ReportField& field : fields) texts.push_back(fieldText(field, file));
  EXPECT_EQ(texts,
            (std::vector<std::string>{"n\xef\xbf\xbd.mp3", "bukubXAz", "true",
                                      "bad \xef\xbf\xbd title", "2024", "", "a; b", "", ""}));
  // Absent values, which were empty text above, are null here, and KEY stays an array instead of
  // being joined with "; ".
  EXPECT_EQ(jsonFieldsLine(fields, file),
            "{\"path\":\"n\xef\xbf\xbd.mp3\",\"pathBytes\":\"bukubXAz\",\"recognised\":true,"
            "\"title\":\"bad \xef\xbf\xbd title\",\"year\":2024,\"bitsPerSample\":null,"
            "\"KEY\":[\"a\",\"b\"],\"NONE\":null,\"errors\":[]}\n");
  // Not read at all: every value but the path and the errors is null.
  const JsonFile unread{"gone.mp3", nullptr, std::nullopt, {"No such file or directory"}};
  EXPECT_EQ(jsonFieldsLine(fields, unread),
            "{\"path\":\"gone.mp3\",\"pathBytes\":null,\"recognised\":false,\"title\":null,"
            "\"year\":null,\"bitsPerSample\":null,\"KEY\":null,\"NONE\":null,"
            "\"errors\":[\"No such file or directory\"]}\n");
}

}  // namespace
}  // namespace tagprobe
