// Paths that are the tool's own options, given after the first FILE where
// they are taken as files: their diagnostic says where options go.
#pragma once

#include <string>
#include <string_view>

namespace tagprobe {

// Whether ARGUMENT spells one of the tool's options as the command line
// takes them: "-r", "--json", "--jobs=4", "-j4", or "--".
bool spellsOption(std::string_view argument);

// Whether the run's paths may be options given too late: not when "--" came
// before them, which says they are files whatever they look like. Set once,
// before any file is opened; on by default.
void setOptionHint(bool on);

// REASON, the text of a failed open of PATH, with " (options come before the
// first FILE)" added when PATH names nothing (ERROR is ENOENT), spells an
// option, and the hint is on.
std::string withOptionHint(std::string reason, std::string_view path, int error);

}  // namespace tagprobe
