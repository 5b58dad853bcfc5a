/*
 * Pairs the templates of two runs by hash and reports those whose presence or count differs. Both
 * sides are indexed first, then the target is walked for added and changed rows and the base for
 * removed ones. The index keys are views into the input rows, which must stay unchanged during the
 * call.
 */
#include "logcore/compare.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nuvrel {

namespace {

// Widening to signed 64 bits keeps the subtraction from wrapping: 3 against 10 gives 7 either way
// round. An added template with 12 events scores 12.
std::uint64_t count_difference(const TemplateDeltaRow& row) {
  const std::int64_t base = row.base_count.value_or(0);
  const std::int64_t target = row.target_count.value_or(0);
  return static_cast<std::uint64_t>(base > target ? base - target : target - base);
}

// The sample, level and mod come from `t`, so the caller's choice of row decides which run they
// describe.
TemplateDeltaRow delta_from(const TemplateRow& t, std::optional<std::uint32_t> base_count,
                            std::optional<std::uint32_t> target_count) {
  return TemplateDeltaRow{
      .template_hash = t.template_hash,
      .sample = t.sample,
      .base_count = base_count,
      .target_count = target_count,
      .level = t.level,
      .attributed_mod = t.attributed_mod,
  };
}

}  // namespace

bool delta_before(const TemplateDeltaRow& a, const TemplateDeltaRow& b) {
  const std::uint64_t da = count_difference(a), db = count_difference(b);
  if (da != db) return da > db;
  return a.template_hash < b.template_hash;
}

TemplateDeltas compare_templates(std::span<const TemplateRow> base, std::span<const TemplateRow> target) {
  // A stored run may in principle hold one hash twice; emplace keeps the first, as a front-to-back scan would.
  std::unordered_map<std::string_view, std::uint32_t> base_counts;
  base_counts.reserve(base.size());
  for (const TemplateRow& t : base) base_counts.emplace(t.template_hash, t.count);
  std::unordered_set<std::string_view> target_hashes;
  target_hashes.reserve(target.size());
  for (const TemplateRow& t : target) target_hashes.insert(t.template_hash);

  TemplateDeltas deltas;
  for (const TemplateRow& t : target) {
    const auto match = base_counts.find(t.template_hash);
    if (match == base_counts.end()) {
      deltas.added.push_back(delta_from(t, std::nullopt, t.count));
    } else if (match->second != t.count) {
      deltas.changed.push_back(delta_from(t, match->second, t.count));
    }
  }
  for (const TemplateRow& t : base) {
    if (!target_hashes.contains(t.template_hash)) deltas.removed.push_back(delta_from(t, t.count, std::nullopt));
  }
  for (auto* list : {&deltas.added, &deltas.removed, &deltas.changed}) {
    // Sorting comes before the cut, so the rows dropped are those with the smallest differences:
    // of 700 added templates the 500 largest stay.
    std::stable_sort(list->begin(), list->end(), delta_before);
    if (list->size() > COMPARISON_ROW_CUT) list->resize(COMPARISON_ROW_CUT);
  }
  return deltas;
}

}  // namespace nuvrel
