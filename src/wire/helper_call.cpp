/*
 * Packs a HelperCall into the two arguments of an exec and unpacks them again. Going out, the
 * fields are encoded to bytes and the bytes written as hexadecimal, behind a name for the kind.
 * Coming in, the digits become bytes and the bytes a call, which is returned only if its values
 * are known ones and the name agrees with its kind.
 */
#include "wire/helper_call.h"

#include <tuple>

namespace tagprobe {

namespace {

enum Has : std::uint8_t { kOneFile = 1 };

constexpr char kDigits[] = "0123456789abcdef";

const char* nameOf(HelperCall::Kind kind) {
  return kind == HelperCall::Kind::kZygote ? "tagprobe: zygote" : "tagprobe: opener";
}

}  // namespace

template <>
struct Fields<HelperCall> {
  static constexpr auto list =
      std::make_tuple(field("kind", &HelperCall::kind), field("depth", &HelperCall::depth),
                      field("check", &HelperCall::check),
                      field("oneFile", &HelperCall::oneFile).presentWith(kOneFile),
                      field("threads", &HelperCall::threads));
};

std::vector<std::string> helperArguments(const HelperCall& call) {
  std::string bytes;
  encodeFields(bytes, call);
  std::string hex;
  for (const char byte : bytes) {
    // Made unsigned first, as a char may be signed and a negative value would index outside
    // kDigits. The byte 0xa5 gives 10 and 5, written "a5".
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 15];
  }
  return {nameOf(call.kind), hex};
}

std::optional<HelperCall> helperCallOf(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  const std::string& hex = args[1];
  // Past this check at + 1 stays inside the string for each pair.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const std::string_view digits(kDigits);
    const std::size_t high = digits.find(hex[at]);
    const std::size_t low = digits.find(hex[at + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  Cursor in(bytes);
  HelperCall call;
  if (!decodeFields(in, call) || !in.atEnd()) return std::nullopt;
  const bool knownDepth = call.depth == ReadDepth::kReport ||
                          call.depth == ReadDepth::kEverything ||
                          call.depth == ReadDepth::kPictures;
  const bool knownCheck = call.check == CheckLevel::kNone || call.check == CheckLevel::kStructure ||
                          call.check == CheckLevel::kFull;
  const bool knownKind =
      call.kind == HelperCall::Kind::kOpener || call.kind == HelperCall::Kind::kZygote;
  // nameOf gives the opener's name for whatever is not a zygote, so the kind is checked by itself
  // as well as against the name.
  if (!knownKind || !knownDepth || !knownCheck || call.threads == 0 ||
      call.threads > kMostOpenerThreads || args[0] != nameOf(call.kind)) {
    return std::nullopt;
  }
  return call;
}

std::vector<WireField> helperCallFields() { return describeFields<HelperCall>(); }

}  // namespace tagprobe
