// How the supervisor starts a helper of its own (the opener, a zygote): a
// fresh exec of the tool's own binary whose arguments say which helper it
// is to be and how, and nothing a file could be read from. Its first
// argument names it for ps ("tagprobe: zygote"); its second is the call's
// table (fields.h) in hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/media_info.h"
#include "wire/fields.h"

namespace tagprobe {

struct HelperCall {
  enum class Kind : std::uint8_t { kOpener = 1, kZygote = 2 };
  Kind kind = Kind::kOpener;
  ReadDepth depth = ReadDepth::kReport;  // a zygote's readers read to it
  CheckLevel check = CheckLevel::kNone;  // and check each stream at it
  bool oneFile = false;                  // a zygote's readers read a file each
  std::uint32_t threads = 1;             // the opener opens with as many at once
};

// The most threads an opener is asked for.
constexpr std::uint32_t kMostOpenerThreads = 64;

// The arguments of the exec that makes the helper CALL says.
std::vector<std::string> helperArguments(const HelperCall& call);

// The call ARGS make, the first of them the program's name; nothing when
// they are not a helper's.
std::optional<HelperCall> helperCallOf(const std::vector<std::string>& args);

// Every field of a call, in the order on the wire, for its documentation.
std::vector<WireField> helperCallFields();

}  // namespace tagprobe
