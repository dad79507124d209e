// The test-only libraries that only some end-to-end tests preload, beside
// those of support.h: where they are, and how to add one to a run.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

// Adds LIBRARY to what SETTINGS (NAME=VALUE entries) preload into the tool,
// after any library they preload already.
inline void addPreload(std::vector<std::string>& settings, const std::string& library) {
  for (std::string& setting : settings) {
    if (setting.rfind("LD_PRELOAD=", 0) == 0) {
      setting += ":" + library;
      return;
    }
  }
  settings.push_back("LD_PRELOAD=" + library);
  // AddressSanitizer wants its runtime first; the hooks do not care.
  const char* asan = std::getenv("ASAN_OPTIONS");
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                     ":verify_asan_link_order=0");
}

}  // namespace testing_support
