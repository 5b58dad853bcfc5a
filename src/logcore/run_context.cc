#include "logcore/run_context.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "logcore/pattern_set.h"

namespace nuvrel {

RunContext build_run_context(const ParsedRun& run, const RuleBook& rules, const NamespaceIndex& index) {
  RunContext ctx;
  const std::size_t rule_count = rules.rules.size();
  ctx.rule_events.resize(rule_count);

  // Group r < rule_count: the patterns of rule r; group rule_count: the transformer marker.
  std::vector<GroupedPattern> patterns;
  for (std::size_t r = 0; r < rule_count; ++r) {
    for (const std::string& p : rules.rules[r].match_any) patterns.push_back({p, static_cast<std::uint32_t>(r)});
  }
  const auto marker_group = static_cast<std::uint32_t>(rule_count);
  patterns.push_back({TRANSFORMING_MARKER, marker_group});
  const PatternSet set(patterns);

  ctx.event_mod.assign(run.events.size(), RunContext::NO_MOD);
  std::unordered_map<std::string_view, std::uint32_t> mod_position;
  NamespaceCounter namespaces;
  PatternScratch scratch;
  std::vector<std::uint32_t> groups;
  std::string buffer;

  for (std::size_t i = 0; i < run.events.size(); ++i) {
    const LogEvent& event = run.events[i];
    const auto event_number = static_cast<std::uint32_t>(i);
    const std::string_view text = event_text_view(event, buffer);

    set.find_groups(text, scratch, groups);
    for (std::uint32_t g : groups) {
      if (g == marker_group) {
        ctx.transformer_candidates.push_back(event_number);
      } else {
        ctx.rule_events[g].push_back(event_number);
      }
    }
    if (is_problem_level(event.level)) namespaces.add_problem_text(text);

    if (!index.empty()) {
      if (std::optional<std::string_view> mod = attribute_event(event, index)) {
        auto [it, inserted] = mod_position.try_emplace(*mod, static_cast<std::uint32_t>(ctx.mod_ids.size()));
        if (inserted) ctx.mod_ids.push_back(*mod);
        ctx.event_mod[i] = it->second;
      }
    }
  }
  ctx.namespaces = std::move(namespaces).finish();
  return ctx;
}

}  // namespace nuvrel
