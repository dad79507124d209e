/*
 * Words a field's type and bound for the documentation rows describeMember() builds.
 */
#include "wire/fields.h"

namespace tagprobe::wire_detail {

std::string boundText(const char* kind, std::size_t most) {
  if (most == SIZE_MAX) return kind;
  return std::string(kind) + ", at most " + std::to_string(most);
}

}  // namespace tagprobe::wire_detail
