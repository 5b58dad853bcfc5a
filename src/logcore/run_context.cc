/*
 * Turns log events into the shared facts about a run in one loop, then joins such results across
 * stretches. Each event is first credited to its mod, then its text is searched for every pattern
 * at once; the group numbers that come back pick either a rule's tally or the transformed-class
 * map. Group numbers are positions in the rule book, so a matcher, the tallies and contexts being
 * merged must all stem from the same book. First-seen values such as samples and mods depend on
 * log order, both within a stretch and between merged ones.
 */
#include "logcore/run_context.h"

#include <algorithm>

#include "logcore/heuristics.h"

namespace nuvrel {
namespace {

std::vector<GroupedPattern> grouped_patterns(const RuleBook& rules) {
  // Group r < rule count: the patterns of rule r; the group after them: the transformer marker.
  std::vector<GroupedPattern> patterns;
  for (std::size_t r = 0; r < rules.rules.size(); ++r) {
    for (const std::string& p : rules.rules[r].match_any) patterns.push_back({p, static_cast<std::uint32_t>(r)});
  }
  patterns.push_back({TRANSFORMING_MARKER, static_cast<std::uint32_t>(rules.rules.size())});
  return patterns;
}

// Expects a range already seeded with real lines: widening an unset 0..0 by 5..7 would give 0..7,
// because 0 stays the minimum. Callers therefore seed the range from the first event or move a
// whole stat in.
void widen(std::uint32_t& first, std::uint32_t& last, std::uint32_t start, std::uint32_t end) {
  first = std::min(first, start);
  last = std::max(last, end);
}

void count_rule_event(RuleTally& tally, const LogEvent& event, std::optional<std::string_view> mod) {
  if (tally.events == 0) {
    tally.first_line = event.line_start;
    tally.last_line = event.line_end;
  }
  ++tally.events;
  widen(tally.first_line, tally.last_line, event.line_start, event.line_end);
  if (!tally.mod) tally.mod = mod;
  if (tally.samples.size() < RULE_SAMPLE_LINES) tally.samples.emplace_back(event.message);
}

bool any_pattern_spans_lines(const RuleBook& rules) {
  for (const Rule& rule : rules.rules) {
    for (const std::string& p : rule.match_any) {
      if (p.find_first_of("\r\n") != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

RuleMatcher::RuleMatcher(const RuleBook& rules)
    : rule_count_(rules.rules.size()), spans_lines_(any_pattern_spans_lines(rules)), set_(grouped_patterns(rules)) {}

void add_transformer_lines(TransformerMap& map, const LogEvent& event, std::string_view mod) {
  auto take = [&](std::string_view line) {
    const std::optional<std::string_view> name = transformed_class(line);
    if (!name) return;
    auto it = map.find(*name);
    // Looked up by view first, so the key and the sample line are copied only for a class not seen
    // before; the sample thus stays the earliest line.
    if (it == map.end()) {
      it = map.emplace(std::string(*name),
                       TransformerStat{{}, 0, event.line_start, event.line_end, std::string(line)})
               .first;
    }
    TransformerStat& stat = it->second;
    if (stat.mods.find(mod) == stat.mods.end()) stat.mods.emplace(mod);
    // Counts lines, not events: an event with three lines naming the same class adds 3, while the
    // line range takes the whole event each time.
    ++stat.count;
    widen(stat.first_line, stat.last_line, event.line_start, event.line_end);
  };
  take(event.message);
  for (std::string_view line : event.continuation_lines) take(line);
}

std::vector<std::optional<std::string_view>> attribute_events(std::span<const LogEvent> events,
                                                              const NamespaceIndex& index) {
  std::vector<std::optional<std::string_view>> mods;
  // Returns no entries at all rather than one empty entry per event; the build loop reads an empty
  // list as "nothing attributed".
  if (index.empty()) return mods;
  mods.reserve(events.size());
  for (const LogEvent& event : events) mods.push_back(attribute_event(event, index));
  return mods;
}

RunContext build_run_context(std::span<const LogEvent> events, const RuleMatcher& matcher,
                             const NamespaceIndex& index) {
  return build_run_context(events, attribute_events(events, index), matcher);
}

// One pass: per event one text view, one automaton search and, for problem events, one namespace scan.
// Guarded by bench/engine_bench.
RunContext build_run_context(std::span<const LogEvent> events, std::span<const std::optional<std::string_view>> mods,
                             const RuleMatcher& matcher) {
  RunContext ctx;
  ctx.rules.resize(matcher.rule_count());
  std::unordered_map<std::string_view, std::size_t> mod_slot;
  NamespaceCounter namespaces;
  PatternScratch scratch;
  std::vector<std::uint32_t> groups;
  std::string buffer;

  for (std::size_t i = 0; i < events.size(); ++i) {
    const LogEvent& event = events[i];
    // A non-empty `mods` is indexed in step with `events`, so it must be at least as long.
    const std::optional<std::string_view> mod = mods.empty() ? std::nullopt : mods[i];
    if (mod) {
      // The slot stored is the index the push below will fill, so the two must stay together. An
      // index remains valid when the vector grows, where a pointer would not.
      auto [it, inserted] = mod_slot.try_emplace(*mod, ctx.mods.size());
      if (inserted) ctx.mods.push_back({*mod, ModErrorStat{0, 0, event.line_start, event.line_end}});
      ModErrorStat& stat = ctx.mods[it->second].second;
      ++stat.events;
      if (is_problem_level(event.level)) ++stat.problem_events;
      widen(stat.first_line, stat.last_line, event.line_start, event.line_end);
    }

    // Where no pattern spans lines the log's own bytes serve, carriage returns and all: nothing is joined
    // for an event whose lines end in CR LF. A carriage return is no namespace's byte either.
    const std::optional<std::string_view> in_log = matcher.spans_lines() ? std::nullopt : event_bytes_in_log(event);
    // May point into `buffer`, which a later event can overwrite, so the text is used only within
    // this iteration.
    const std::string_view text = in_log ? *in_log : event_text_view(event, buffer);
    matcher.find(text, scratch, groups);
    for (std::uint32_t g : groups) {
      // The marker somewhere in the lower-cased text: only then can a line of the event hold it.
      if (g == matcher.marker_group()) {
        add_transformer_lines(ctx.transformers, event, mod.value_or(UNKNOWN_MOD));
      } else {
        count_rule_event(ctx.rules[g], event, mod);
      }
    }
    if (is_problem_level(event.level)) namespaces.add_problem_text(text);
  }
  ctx.namespaces = std::move(namespaces).finish();
  return ctx;
}

RunContext build_run_context(const ParsedRun& run, const RuleBook& rules, const NamespaceIndex& index) {
  return build_run_context(run.events, RuleMatcher(rules), index);
}

void RunContextMerger::add(RunContext&& next) {
  // Must run before the first context is moved into the total, and applies to every stretch, the
  // first included; `finish` writes the combined statistics back.
  for (const NamespaceStat& stat : next.namespaces) namespaces_.add(stat);
  if (!started_) {
    started_ = true;
    for (std::size_t m = 0; m < next.mods.size(); ++m) mod_slot_.emplace(next.mods[m].first, m);
    next.namespaces.clear();
    total_ = std::move(next);
    return;
  }
  for (std::size_t r = 0; r < next.rules.size(); ++r) {
    RuleTally& into = total_.rules[r];
    RuleTally& later = next.rules[r];
    if (later.events == 0) continue;
    // An empty tally is replaced whole, since its 0..0 range cannot be widened correctly.
    if (into.events == 0) {
      into = std::move(later);
      continue;
    }
    into.events += later.events;
    widen(into.first_line, into.last_line, later.first_line, later.last_line);
    if (!into.mod) into.mod = later.mod;
    // Tops up to the limit with the later stretch's earliest messages: 2 held and 3 arriving keeps
    // 2 and takes 1.
    for (std::string& sample : later.samples) {
      if (into.samples.size() == RULE_SAMPLE_LINES) break;
      into.samples.push_back(std::move(sample));
    }
  }
  for (const auto& [mod, stat] : next.mods) {
    auto [it, inserted] = mod_slot_.try_emplace(mod, total_.mods.size());
    if (inserted) {
      total_.mods.push_back({mod, stat});
      continue;
    }
    ModErrorStat& into = total_.mods[it->second].second;
    into.events += stat.events;
    into.problem_events += stat.problem_events;
    widen(into.first_line, into.last_line, stat.first_line, stat.last_line);
  }
  for (auto& [name, stat] : next.transformers) {
    auto it = total_.transformers.find(name);
    if (it == total_.transformers.end()) {
      total_.transformers.emplace(name, std::move(stat));
      continue;
    }
    TransformerStat& into = it->second;
    // Moves over only mods not yet present; duplicates stay behind in `stat`. The earlier
    // stretch's sample is left as it is.
    into.mods.merge(stat.mods);
    into.count += stat.count;
    widen(into.first_line, into.last_line, stat.first_line, stat.last_line);
  }
}

// With no context added, the result has no rule tallies, not one zero tally per rule.
RunContext RunContextMerger::finish() && {
  total_.namespaces = std::move(namespaces_).finish();
  return std::move(total_);
}

}  // namespace nuvrel
