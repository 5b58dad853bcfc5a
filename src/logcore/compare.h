// Template-by-template comparison of two stored runs: which templates only the target has (added), only the
// base has (removed), and both have with a different count (changed). Templates match by hash text.
//
// `compare_templates` is the pure core of `HistoryStore::compare_runs` (store.h), which reads both runs and
// writes nothing. Results are new values owned by the caller; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logcore/history_rows.h"

namespace nuvrel {

// Rows kept of each list: a run holds up to a million templates, and the answer must stay small enough to
// show, as a stored run is cut to its first 500 templates.
inline constexpr std::size_t COMPARISON_ROW_CUT = 500;

struct TemplateDeltaRow {
  std::string template_hash;
  std::string sample;
  std::optional<std::uint32_t> base_count;    // absent: the base run lacks the template
  std::optional<std::uint32_t> target_count;  // absent: the target run lacks it
  LogLevel level = LogLevel::none;            // the target's when both runs have it
  std::optional<std::string> attributed_mod;  // likewise
  bool operator==(const TemplateDeltaRow&) const = default;
};

struct TemplateDeltas {
  std::vector<TemplateDeltaRow> added;
  std::vector<TemplateDeltaRow> removed;
  std::vector<TemplateDeltaRow> changed;
  bool operator==(const TemplateDeltas&) const = default;
};

struct RunComparison {
  RunRow base;
  RunRow target;
  std::vector<TemplateDeltaRow> added;
  std::vector<TemplateDeltaRow> removed;
  std::vector<TemplateDeltaRow> changed;
  bool operator==(const RunComparison&) const = default;
};

// Matches each target template with the first base template of the same hash, then lists the base
// templates no target template has. Each list is sorted by the absolute count difference (an absent count
// taken as 0) descending, then hash ascending, stably, and cut to its first COMPARISON_ROW_CUT rows.
// Templates with equal counts are in no list. One hash map over the base, so the matching is linear in the
// two lists.
TemplateDeltas compare_templates(std::span<const TemplateRow> base, std::span<const TemplateRow> target);

// The order of every delta list: larger count difference first, then hash ascending in byte order.
bool delta_before(const TemplateDeltaRow& a, const TemplateDeltaRow& b);

}  // namespace nuvrel
