// Minecraft crash reports: recognition and the forgiving line-oriented parse.
// Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvrel {

struct CrashReport {
  std::vector<std::string> frames;         // text after "at " of each stack-frame line, in text order
  std::optional<std::string> description;  // from the first "Description: " line
};

// Frames of a report that its finding shows; a report parsed as a stream keeps no more.
inline constexpr std::size_t CRASH_SAMPLE_FRAMES = 3;

// True when the first non-blank line, trimmed and ASCII-lower-cased, begins with "----" and contains
// "crash report", or begins with "minecraft crash report".
bool is_crash_report(std::string_view text);
// The same test of a text's first non-blank line.
bool is_crash_report_title(std::string_view line);

// Collects the description and the stack frames, skipping the rows of the "Mod List:" table. Never fails.
CrashReport parse_crash_report(std::string_view text);

// The same parse fed with the text in pieces of whole lines, in order (the last piece may end without a
// line feed), keeping at most `max_frames` frames.
class CrashReportParser {
 public:
  explicit CrashReportParser(std::size_t max_frames = SIZE_MAX) : max_frames_(max_frames) {}
  void add(std::string_view lines);
  CrashReport finish() && { return std::move(report_); }

 private:
  std::size_t max_frames_;
  CrashReport report_;
  bool in_mod_list_ = false;
};

}  // namespace nuvrel
