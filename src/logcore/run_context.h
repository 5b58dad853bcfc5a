// Facts about a stretch of a run's events that the findings, the heuristics and the mods table share: per
// rule of the book the count, line range, first mod and first messages of the events that match it; per
// attributed mod its events, problem events and line range; the resource-namespace statistics; and the
// transformed classes. All of them come from one pass over the events, in which each event's full text is
// built once, searched once for every rule pattern at the same time, and (for problem events) scanned once
// for namespaces.
//
// Contexts of consecutive stretches of one run merge in log order (`RunContextMerger`) into the context of
// the whole run, so the analysis builds one per chunk of a log on several threads. A context holds no
// reference into the events; its mod ids are views of the `NamespaceIndex`'s ids, so the index must outlive
// it. Building is pure; a built `RuleMatcher` is read-only and may be shared by threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logcore/attribution.h"
#include "logcore/pattern_set.h"
#include "logcore/rules.h"
#include "logcore/run.h"

namespace nuvrel {

// The 13 bytes that introduce a transformed class name, matched ignoring ASCII letter case.
inline constexpr std::string_view TRANSFORMING_MARKER = "transforming ";
// Messages of the first matching events that a rule keeps as its samples.
inline constexpr std::size_t RULE_SAMPLE_LINES = 3;
// The mod of a transformer line whose event is attributed to none.
inline constexpr std::string_view UNKNOWN_MOD = "unknown";

// The events that match one rule.
struct RuleTally {
  std::uint32_t events = 0;
  std::uint32_t first_line = 0;           // smallest line_start of them
  std::uint32_t last_line = 0;            // largest line_end of them
  std::optional<std::string_view> mod;    // the mod of the first of them that is attributed
  std::vector<std::string> samples;       // the messages of the first RULE_SAMPLE_LINES of them
  bool operator==(const RuleTally&) const = default;
};

struct ModErrorStat {
  std::uint32_t events = 0;
  std::uint32_t problem_events = 0;
  std::uint32_t first_line = 0;  // smallest line_start of the mod's events
  std::uint32_t last_line = 0;   // largest line_end of the mod's events
  bool operator==(const ModErrorStat&) const = default;
};

struct TransformerStat {
  std::set<std::string, std::less<>> mods;  // distinct mods seen transforming the class, UNKNOWN_MOD included
  std::uint32_t count = 0;                  // lines that name the class after the marker
  std::uint32_t first_line = 0;
  std::uint32_t last_line = 0;
  std::string sample;  // the first such line, whole
  bool operator==(const TransformerStat&) const = default;
};

// Ordered by class name, byte-wise.
using TransformerMap = std::map<std::string, TransformerStat, std::less<>>;

struct RunContext {
  // Per rule of the book, in book order.
  std::vector<RuleTally> rules;
  // The attributed mods in order of first attribution, with their counts. Empty with an empty index.
  std::vector<std::pair<std::string_view, ModErrorStat>> mods;
  // Equal to `namespace_stats` over the events.
  std::vector<NamespaceStat> namespaces;
  // Every line (message or continuation line) that names a transformed class, by class.
  TransformerMap transformers;
  bool operator==(const RunContext&) const = default;
};

// The patterns of a rule book, lower-cased and built into one automaton once, with the transformer marker.
class RuleMatcher {
 public:
  explicit RuleMatcher(const RuleBook& rules);
  RuleMatcher(const RuleMatcher&) = delete;
  RuleMatcher& operator=(const RuleMatcher&) = delete;

  std::size_t rule_count() const { return rule_count_; }
  std::uint32_t marker_group() const { return static_cast<std::uint32_t>(rule_count_); }
  // The rules whose patterns `text` contains, ascending, and marker_group() when it holds the marker.
  void find(std::string_view text, PatternScratch& scratch, std::vector<std::uint32_t>& groups) const {
    set_.find_groups(text, scratch, groups);
  }
  // Whether some pattern holds a line feed or a carriage return. When none does, every match lies within
  // one line, and a text with a carriage return before each line feed gives the same groups as without.
  bool spans_lines() const { return spans_lines_; }

 private:
  std::size_t rule_count_;
  bool spans_lines_;
  PatternSet set_;
};

// The context of `events`, consecutive events of one run in log order. An event matches a rule when its
// full text (`event_text`), lower-cased in full (unicode_case.h), contains one of the rule's lower-cased
// patterns. An empty index attributes nothing. Never fails.
RunContext build_run_context(std::span<const LogEvent> events, const RuleMatcher& matcher,
                             const NamespaceIndex& index);
// The same with each event's mod already known: `mods[i]` is what `attribute_event` gives `events[i]`, or
// `mods` is empty when nothing is attributed (an empty index). For a caller that needs the mods as well.
RunContext build_run_context(std::span<const LogEvent> events, std::span<const std::optional<std::string_view>> mods,
                             const RuleMatcher& matcher);
// `attribute_event` of each event, in order; empty with an empty index.
std::vector<std::optional<std::string_view>> attribute_events(std::span<const LogEvent> events,
                                                              const NamespaceIndex& index);
// The context of a whole run.
RunContext build_run_context(const ParsedRun& run, const RuleBook& rules, const NamespaceIndex& index);
// The mod ids borrow from the index: a temporary would leave them dangling.
RunContext build_run_context(const ParsedRun&, const RuleBook&, NamespaceIndex&&) = delete;

// Counts the lines of `event` that name a transformed class into `map`, each under `mod`.
void add_transformer_lines(TransformerMap& map, const LogEvent& event, std::string_view mod);

// Joins the contexts of consecutive stretches, given in log order, into the context of all of them.
class RunContextMerger {
 public:
  void add(RunContext&& next);
  RunContext finish() &&;

 private:
  RunContext total_;
  bool started_ = false;
  std::unordered_map<std::string_view, std::size_t> mod_slot_;
  NamespaceCounter namespaces_;
};

}  // namespace nuvrel
