/*
 * Joins the fields with '_' and then cleans the result in place: "A/B", "C" and no album give
 * "A_B_C_".
 */
#include "report/cover_name.h"

#include <algorithm>

namespace tagprobe {

std::string coverFileName(const TagFields& tag) {
  std::string name = tag.title;
  name += '_';
  name += tag.artist;
  name += '_';
  name += tag.album;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, kNameReplacement);
  return name;
}

}  // namespace tagprobe
