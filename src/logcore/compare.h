// Template-by-template comparison of two stored runs: which templates only the target has (added), only the
// base has (removed), and both have with a different count (changed). Templates match by hash text.
//
// `HistoryStore::compare_runs` (declared in store.h) reads both runs and writes nothing; `compare_templates`
// is its pure core. Results are new values owned by the caller; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logcore/store.h"

namespace nuvrel {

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
// taken as 0) descending, then hash ascending, stably. Templates with equal counts are in no list.
// One hash map over the base, so the cost is linear in the two lists.
TemplateDeltas compare_templates(std::span<const TemplateRow> base, std::span<const TemplateRow> target);

// The order of every delta list: larger count difference first, then hash ascending in byte order.
bool delta_before(const TemplateDeltaRow& a, const TemplateDeltaRow& b);

}  // namespace nuvrel
