/*
 * Decides by fnmatch which files and folders are kept: both questions run each glob through one
 * matcher, which picks the name or the whole path to compare.
 */
#include "inputs/path_filter.h"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

namespace tagprobe {

PathFilter::PathFilter(std::vector<std::string> exclude, std::vector<std::string> include)
    : exclude_(std::move(exclude)), include_(std::move(include)) {}

bool PathFilter::matches(std::string_view glob, std::string_view name, std::string_view below,
                         bool folder) {
  // Copied because slashes are cut off below and fnmatch needs a terminating NUL, which a
  // string_view does not promise.
  std::string pattern(glob);
  if (!pattern.empty() && pattern.back() == '/') {
    if (!folder) return false;
    while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  }
  const bool anchored = !pattern.empty() && pattern.front() == '/';
  // Trailing slashes are gone by now, so an anchored pattern still holds another character and the
  // search finds it.
  if (anchored) pattern.erase(0, pattern.find_first_not_of('/'));
  // "/a" becomes "a" but is held against the whole path, so it matches "a" and not "b/a".
  const bool whole = anchored || pattern.find('/') != std::string::npos;
  std::string subject(whole ? below : name);
  if (subject.rfind("./", 0) == 0) subject.erase(0, 2);
  // fnmatch has no "**": without FNM_PATHNAME every wildcard crosses "/".
  const int flags = pattern.find("**") != std::string::npos ? 0 : FNM_PATHNAME;
  return ::fnmatch(pattern.c_str(), subject.c_str(), flags) == 0;
}

bool PathFilter::keepsFile(std::string_view name, std::string_view below) const {
  const auto matching = [&](const std::string& glob) { return matches(glob, name, below, false); };
  // Excludes come first: a file matching both lists is dropped.
  if (std::any_of(exclude_.begin(), exclude_.end(), matching)) return false;
  return include_.empty() || std::any_of(include_.begin(), include_.end(), matching);
}

bool PathFilter::keepsFolder(std::string_view name, std::string_view below) const {
  return std::none_of(exclude_.begin(), exclude_.end(),
                      [&](const std::string& glob) { return matches(glob, name, below, true); });
}

}  // namespace tagprobe
