/*
 * Recognises a crash report by its first non-blank line and gathers its description and stack
 * frames line by line. The parser remembers between calls whether it is inside the mod table, so a
 * table may span two pieces of text.
 */
#include "logcore/crash.h"

#include "logcore/text.h"

namespace nuvrel {

bool is_crash_report(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    if (!trim(line).empty()) return is_crash_report_title(line);
  }
  return false;
}

bool is_crash_report_title(std::string_view line) {
  const std::string_view t = trim(line);
  // Folded in windows: the first line may be as long as the log.
  constexpr std::string_view TITLE = "minecraft crash report";
  // `substr` stops at the line's end, so a line shorter than the title simply compares unequal.
  if (ascii_lowercase(t.substr(0, TITLE.size())) == TITLE) return true;
  if (!t.starts_with("----")) return false;
  AsciiFoldedSearch folded;
  folded.reset(t);
  return folded.find("crash report") != std::string_view::npos;
}

namespace {

bool is_mod_id_cell(std::string_view cell) {
  cell = trim(cell);
  if (cell.empty()) return false;
  for (char c : cell) {
    if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

// A row of the mod table: at least 4 "|"-separated cells (empty ones count) with a mod id in the third.
bool is_mod_table_row(std::string_view t) {
  std::size_t cells = 1;
  std::string_view third;
  std::size_t start = 0;
  // Runs one step past the end so that the last cell is closed like the others.
  // `a.jar|Name|examplemod|1.0` gives 4 cells with `examplemod` third; `a|b|c` stops at 3 and is
  // no row.
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '|') {
      if (cells == 3) third = t.substr(start, i - start);
      if (i < t.size()) ++cells;
      start = i + 1;
    }
  }
  return cells >= 4 && is_mod_id_cell(third);
}

}  // namespace

void CrashReportParser::add(std::string_view lines) {
  constexpr std::string_view DESCRIPTION = "Description: ";
  for (std::string_view line : Lines(lines)) {
    std::string_view t = trim(line);
    if (t.size() >= 9 && t.starts_with("Mod List:")) {
      in_mod_list_ = true;
      continue;
    }
    if (in_mod_list_) {
      if (t.empty()) {
        in_mod_list_ = false;
        continue;
      }
      if (t.find('|') != std::string_view::npos && is_mod_table_row(t)) continue;
      // A line that is no row ends the table and is still examined below, so a frame directly
      // after the table is kept.
      in_mod_list_ = false;
    }
    if (t.size() < 3) continue;
    if (t.size() >= DESCRIPTION.size() && t.starts_with(DESCRIPTION)) {
      if (!report_.description) report_.description = std::string(trim(t.substr(DESCRIPTION.size())));
    } else if (t.starts_with("at ") && report_.frames.size() < max_frames_) {
      // Once the limit is reached further frames are dropped, but reading goes on, as the
      // description may still follow.
      report_.frames.emplace_back(t.substr(3));
    }
  }
}

CrashReport parse_crash_report(std::string_view text) {
  CrashReportParser parser;
  parser.add(text);
  return std::move(parser).finish();
}

}  // namespace nuvrel
