/*
 * Decides whether a path that could not be opened looks like an option, and if so extends the
 * error text. A process-wide switch, on until setOptionHint() changes it, can silence this, so it
 * has to be set before the first failure is reported.
 */
#include "read/option_spelling.h"

#include <cerrno>

namespace tagprobe {

namespace {

// The long options of command/options.cpp; those that take a value may have
// it after "=".
constexpr struct {
  std::string_view name;
  bool takesValue;
} kLongOptions[] = {
    {"help", false},     {"version", false},     {"json", false},  {"recursive", false},
    {"jobs", true},      {"files0-from", true},  {"covers", true}, {"no-covers", false},
    {"progress", false}, {"no-progress", false},
};

bool& optionHint() {
  static bool on = true;
  return on;
}

}  // namespace

void setOptionHint(bool on) { optionHint() = on; }

bool spellsOption(std::string_view argument) {
  if (argument == "--" || argument == "-h" || argument == "-r") return true;
  // Only the first two characters are compared, so a value joined to the option passes too.
  if (argument.substr(0, 2) == "-j") return true;  // -j, -j4
  if (argument.substr(0, 2) != "--") return false;
  const std::string_view rest = argument.substr(2);
  for (const auto& option : kLongOptions) {
    if (rest == option.name) return true;
    // For "--jobs=4" the rest is "jobs=4": it begins with "jobs" and the next character is "=".
    // The name is compared first, which ensures that the second substr() starts within the string.
    if (option.takesValue && rest.substr(0, option.name.size()) == option.name &&
        rest.substr(option.name.size(), 1) == "=") {
      return true;
    }
  }
  return false;
}

std::string withOptionHint(std::string reason, std::string_view path, int error) {
  if (error == ENOENT && optionHint() && spellsOption(path))
    reason += " (options come before the first FILE)";
  return reason;
}

}  // namespace tagprobe
