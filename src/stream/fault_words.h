// How a check words what it found: for people, with the byte where it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tagprobe {

// A check's finding: nothing (the stream is whole), or its first fault.
using Fault = std::optional<std::string>;

// The file ends MISSING bytes before the end of WHAT, which starts at AT.
inline std::string endsShort(std::uint64_t missing, const std::string& what, std::uint64_t at) {
  return "it ends " + std::to_string(missing) + " bytes short of what its stream says (" + what +
         " at byte " + std::to_string(at) + ")";
}

// WHAT, at AT, is damaged, for the reason WHY.
inline std::string damaged(const std::string& what, std::uint64_t at, const std::string& why) {
  return what + " at byte " + std::to_string(at) + " is damaged: " + why;
}

// Where WHAT should start, at AT, none does.
inline std::string noneWhereDue(const std::string& what, std::uint64_t at) {
  return "no " + what + " starts at byte " + std::to_string(at) + ", where the one before it ends";
}

// The stream says it holds STATED UNITs and holds FOUND.
inline std::string holdsFewer(std::uint64_t stated, std::uint64_t found, const std::string& units) {
  return "its stream says " + std::to_string(stated) + " " + units + " and it holds " +
         std::to_string(found);
}

}  // namespace tagprobe
