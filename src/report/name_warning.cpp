/*
 * Passes on one warning when a recognised file's name disagrees with its content, and otherwise
 * does nothing.
 */
#include "report/name_warning.h"

#include "common/visible_text.h"

namespace tagprobe {

void warnOfName(const std::string& path, const MediaInfo& info, Diagnostics& diagnostics) {
  if (!info.recognised || info.nameSays.empty()) return;
  diagnostics.warn(quoted(path), "read as " + info.format + ": its name says " + info.nameSays);
}

}  // namespace tagprobe
