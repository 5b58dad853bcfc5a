// Minecraft crash reports: recognition and the forgiving line-oriented parse.
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

struct CrashReport {
  std::vector<std::string> frames;         // text after "at " of each stack-frame line, in text order
  std::optional<std::string> description;  // from the first "Description: " line
};

// True when the first non-blank line, trimmed and ASCII-lower-cased, begins with "----" and contains
// "crash report", or begins with "minecraft crash report".
bool is_crash_report(std::string_view text);

// Collects the description and the stack frames, skipping the rows of the "Mod List:" table. Never fails.
CrashReport parse_crash_report(std::string_view text);

}  // namespace nuvrel
