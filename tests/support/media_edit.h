// Making tagged media files for the tests, from the committed fixtures.
#pragma once

#include <mp4tag.h>
#include <tstring.h>

#include <functional>
#include <string>

#include "support/support.h"

namespace testing_support {

TagLib::String utf8(const std::string& text);

// Copies base.m4a to DIR/AS and lets EDIT change its tag before saving.
std::string makeM4a(const TempDir& dir, const std::string& as,
                    const std::function<void(TagLib::MP4::Tag&)>& edit);

// Gives the tag one PNG cover of BYTES.
void setCover(TagLib::MP4::Tag& tag, const std::string& bytes);

void setNames(TagLib::MP4::Tag& tag, const std::string& title, const std::string& artist,
              const std::string& album);

}  // namespace testing_support
