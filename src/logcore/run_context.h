// Facts about the events of one run that several consumers share: each event's mod, the resource-namespace
// statistics, the events that match each rule of the book, and the events that may name a transformed
// class. All of them come from one pass over the events, in which each event's full text is built once,
// searched once for every rule pattern at the same time, and (for problem events) scanned once for
// namespaces. The rule findings, the heuristics and the mods table of a run read them from here instead of
// attributing or re-reading events on their own.
//
// A `RunContext` borrows: its mod ids are views into the `NamespaceIndex` and its event numbers index the
// `ParsedRun`'s events, so both must outlive it. Building it is pure; a built context is read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "logcore/attribution.h"
#include "logcore/rules.h"
#include "logcore/run.h"

namespace nuvrel {

// The 13 bytes that introduce a transformed class name, matched ignoring ASCII letter case.
inline constexpr std::string_view TRANSFORMING_MARKER = "transforming ";

struct RunContext {
  static constexpr std::uint32_t NO_MOD = 0xFFFF'FFFFu;

  // Per event of the run: index into `mod_ids` of the mod `attribute_event` gives, or NO_MOD.
  std::vector<std::uint32_t> event_mod;
  // The distinct attributed mod ids, in order of first attribution; views of the index's ids.
  std::vector<std::string_view> mod_ids;
  // Equal to `namespace_stats` over the run's events.
  std::vector<NamespaceStat> namespaces;
  // Per rule of the book, in book order: the indices of the events that match it, in log order.
  std::vector<std::vector<std::uint32_t>> rule_events;
  // Indices of the events whose full text contains TRANSFORMING_MARKER (ignoring ASCII case), in log
  // order: a superset of the events with a line that holds it, so only these need a line-by-line look.
  std::vector<std::uint32_t> transformer_candidates;

  std::optional<std::string_view> mod_of(std::size_t event) const {
    const std::uint32_t m = event_mod[event];
    return m == NO_MOD ? std::nullopt : std::optional<std::string_view>(mod_ids[m]);
  }
};

// An event matches a rule when its full text (`event_text`), lower-cased in full (unicode_case.h),
// contains one of the rule's lower-cased patterns. Never fails. An empty index attributes nothing.
RunContext build_run_context(const ParsedRun& run, const RuleBook& rules, const NamespaceIndex& index);
// The context borrows from the run and the index: temporaries would leave it dangling.
RunContext build_run_context(ParsedRun&&, const RuleBook&, const NamespaceIndex&) = delete;
RunContext build_run_context(const ParsedRun&, const RuleBook&, NamespaceIndex&&) = delete;

}  // namespace nuvrel
