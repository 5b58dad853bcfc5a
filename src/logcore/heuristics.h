// The three heuristic hints of a run, which depend on counts over the whole log rather than on one
// message: an error cluster around one mod, one Java class transformed by several mods, and a resource
// namespace that recurs in problem events. Every finding here has confidence heuristic and severity
// unverified.
//
// Pure functions over a parsed run and its `RunContext`; callable from any thread. The maps and lists
// below live only while the findings of one run are built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logcore/attribution.h"
#include "logcore/finding.h"
#include "logcore/run.h"
#include "logcore/run_context.h"

namespace nuvrel {

// A mod is an error cluster with at least this many problem events making up at least a quarter of its
// events.
inline constexpr std::uint32_t ERROR_CLUSTER_MIN_PROBLEM_EVENTS = 3;
// Mixed-transformers findings kept, those with the most lines first.
inline constexpr std::size_t MIXED_TRANSFORMERS_CAP = 10;
// A namespace is a cluster with at least this many problem events; at most NAMESPACE_CLUSTER_CAP of them.
inline constexpr std::uint32_t NAMESPACE_CLUSTER_MIN_PROBLEM_EVENTS = 5;
inline constexpr std::size_t NAMESPACE_CLUSTER_CAP = 15;
// The mod of a transformer line whose event is attributed to none.
inline constexpr std::string_view UNKNOWN_MOD = "unknown";

struct ModErrorStat {
  std::uint32_t events = 0;
  std::uint32_t problem_events = 0;
  std::uint32_t first_line = 0;  // smallest line_start of the mod's events
  std::uint32_t last_line = 0;   // largest line_end of the mod's events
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

// `event_count` larger first, then `id` ascending byte-wise: the order of the transformer and namespace
// lists before they are capped.
bool findings_by_count(const Finding& a, const Finding& b);

// One finding per mod with enough problem events, ascending by mod id. Reads the context's attribution,
// so it is empty when no index was given.
std::vector<Finding> error_cluster_findings(const ParsedRun& run, const RunContext& context);

// The longest prefix of `text` made of ASCII letters, digits, '$', '.', '/' and '_'; may be empty.
std::string_view class_name_token(std::string_view text);

// The class named after the first TRANSFORMING_MARKER of `line` (ASCII case ignored), or nothing when the
// line has no marker or the name is shorter than 3 bytes or has neither '.' nor '/'.
std::optional<std::string_view> transformed_class(std::string_view line);

// The transformer records of the given events (indices into run.events, in log order): each line of each
// event (message, then continuation lines) that names a transformed class. Passing every event gives the
// same map as passing only the context's `transformer_candidates`.
TransformerMap transformer_stats(const ParsedRun& run, const RunContext& context,
                                 std::span<const std::uint32_t> events);

// Gives the finding of the next class at or after `next` that at least two mods transform, advancing
// `next` past it; nothing when the map is exhausted.
std::optional<Finding> next_mixed_transformers_finding(TransformerMap::const_iterator& next,
                                                       TransformerMap::const_iterator end);

// All mixed-transformers findings of the map, by `findings_by_count`, the first MIXED_TRANSFORMERS_CAP.
std::vector<Finding> mixed_transformers_findings(const TransformerMap& transformers);

// Gives the finding of the next stat of `rest` with enough problem events, dropping the stats it looked at
// from `rest` and counting it in `given`; nothing when `rest` is exhausted or NAMESPACE_CLUSTER_CAP were
// given.
std::optional<Finding> next_namespace_cluster_finding(std::span<const NamespaceStat>& rest, std::size_t& given);

// The namespace-cluster findings of `stats` (in `namespace_stats` order), by `findings_by_count`.
std::vector<Finding> namespace_cluster_findings(std::span<const NamespaceStat> stats);

}  // namespace nuvrel
