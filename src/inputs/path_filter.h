// The files a walk or a list keeps: --exclude and --include globs, matched
// as rsync and fd match them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tagprobe {

class PathFilter {
 public:
  PathFilter() = default;
  PathFilter(std::vector<std::string> exclude, std::vector<std::string> include);

  // Whether any glob was given.
  bool any() const { return !exclude_.empty() || !include_.empty(); }

  // Whether a file is kept: it matches no exclude and, when there is any
  // include, one of them. NAME is its last component, BELOW its path below
  // the folder walked (or, for a list's entry, as listed, less a leading
  // "./").
  bool keepsFile(std::string_view name, std::string_view below) const;

  // Whether a folder is walked into: it matches no exclude. Includes choose
  // files only.
  bool keepsFolder(std::string_view name, std::string_view below) const;

  // Whether GLOB matches: a glob without a slash matches NAME, one with a
  // slash (a leading one anchors, and is dropped) the whole of BELOW; "*",
  // "?" and "[...]" stop at a slash, "**" crosses it; a trailing slash
  // matches only a FOLDER.
  static bool matches(std::string_view glob, std::string_view name, std::string_view below,
                      bool folder);

 private:
  std::vector<std::string> exclude_;
  std::vector<std::string> include_;
};

}  // namespace tagprobe
