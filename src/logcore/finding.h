// The `Finding` record: one finding of a run, as the rules, the crash report and the heuristics build it and
// the history stores it. A plain value that owns its texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logcore/rules.h"

namespace nuvrel {

// In sort order of a fresh run's findings.
enum class FindingSeverity { fatal, conflict, unverified };

// "fatal", "conflict", "unverified".
std::string_view finding_severity_text(FindingSeverity severity);

struct Finding {
  std::string id;  // "rule:<id>", "heuristic:<kind>:<subject>" or "confirmed:crash"
  Confidence confidence = Confidence::confirmed;
  FindingSeverity severity = FindingSeverity::conflict;
  std::string title_en;
  std::optional<std::string> title_de;
  std::optional<std::string> recommendation_en;
  std::optional<std::string> recommendation_de;
  std::uint32_t event_count = 0;
  std::uint32_t first_line = 0;  // 0: no line
  std::uint32_t last_line = 0;   // 0: no line
  std::optional<std::string> attributed_mod;
  std::vector<std::string> sample_lines;
  bool operator==(const Finding&) const = default;
};

}  // namespace nuvrel
