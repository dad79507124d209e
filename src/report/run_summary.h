// The run's summary (--summary), counted file by file and told at the end:
// in words, or as one JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/media_info.h"

namespace tagprobe {

class RunSummary {
 public:
  // A file reported: what READ holds (null for an entry that is no file,
  // such as a folder that could not be walked), and why it failed, if it did
  // (its first reason; empty when it did not fail).
  void addFile(const FileRead* read, std::string_view failure);
  // The warnings told in the run, of files or of the run.
  void setWarnings(std::uint64_t warnings) { warnings_ = warnings; }

  std::uint64_t files() const { return files_; }
  std::uint64_t failed() const { return failed_; }

  // In words, line by line.
  std::string text() const;
  // As one JSON object on a line: files, failed, failedBy (reason: count),
  // warnings, formats (format: count, "" for none), lengthMs, bytes.
  std::string json() const;

 private:
  // At most this many reasons and formats are told apart; the rest are
  // counted as "other", so that a hostile collection cannot grow the counts.
  static constexpr std::size_t kMostKinds = 64;
  static void count(std::map<std::string, std::uint64_t>& counts, std::string_view kind);

  std::uint64_t files_ = 0;
  std::uint64_t failed_ = 0;
  std::uint64_t warnings_ = 0;
  std::uint64_t lengthMs_ = 0;
  std::uint64_t bytes_ = 0;
  std::map<std::string, std::uint64_t> reasons_;
  std::map<std::string, std::uint64_t> formats_;
};

// MILLISECONDS as H:MM:SS (or M:SS under an hour), rounded down to the second.
std::string playingTime(std::uint64_t milliseconds);

}  // namespace tagprobe
