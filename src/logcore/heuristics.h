// The three heuristic hints of a run, which depend on counts over the whole log rather than on one
// message: an error cluster around one mod, one Java class transformed by several mods, and a resource
// namespace that recurs in problem events. Every finding here has confidence heuristic and severity
// unverified.
//
// Pure functions over a run's `RunContext`; callable from any thread. The maps and lists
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

// `event_count` larger first, then `id` ascending byte-wise: the order of the transformer and namespace
// lists before they are capped.
bool findings_by_count(const Finding& a, const Finding& b);

// One finding per mod with enough problem events, ascending by mod id. Reads the context's attribution,
// so it is empty when no index was given.
std::vector<Finding> error_cluster_findings(const RunContext& context);

// The longest prefix of `text` made of ASCII letters, digits, '$', '.', '/' and '_'; may be empty.
std::string_view class_name_token(std::string_view text);

// The class named after the first TRANSFORMING_MARKER of `line` (ASCII case ignored), or nothing when the
// line has no marker or the name is shorter than 3 bytes or has neither '.' nor '/'.
std::optional<std::string_view> transformed_class(std::string_view line);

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
