// Findings of a run: rule matches, the crash-report finding and the heuristics (heuristics.h), in their
// final order.
//
// Pure and synchronous; callable from any thread. A finding owns its texts: nothing in it points into the
// parsed run, the rule book or the index.
#pragma once

#include <vector>

#include "logcore/attribution.h"
#include "logcore/crash.h"
#include "logcore/finding.h"
#include "logcore/rules.h"
#include "logcore/run.h"

namespace nuvrel {

struct RunContext;

// The findings of one run in their final order: one per rule of `rules` that matches an event (an event
// matches when its full text, lower-cased in full, contains one of the rule's lower-cased patterns), the
// error clusters (only with a non-empty `index`), the mixed transformers, the namespace clusters, and the
// crash finding when the run is a crash report. Never fails; may be empty.
std::vector<Finding> build_findings(const ParsedRun& run, const RuleBook& rules, const NamespaceIndex& index);

// Same, from the run's context (`build_run_context` with the same book and index, shared with other
// consumers such as the mods table) and its crash report.
std::vector<Finding> build_findings(const RuleBook& rules, const NamespaceIndex& index, const RunContext& context,
                                    const std::optional<CrashReport>& crash);

// The confirmed, fatal finding "confirmed:crash" that summarises a crash report.
Finding crash_finding(const CrashReport& crash);

// The order of a fresh run's findings: severity (fatal, conflict, unverified), then event count larger
// first, then id ascending byte-wise. Ids are unique in a run, so the order is total.
bool findings_order(const Finding& a, const Finding& b);

// Sorts stably by `findings_order`.
void sort_findings(std::vector<Finding>& findings);

}  // namespace nuvrel
