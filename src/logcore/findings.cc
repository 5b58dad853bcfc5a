/*
 * Builds the sorted list of findings of a run from its rule tallies, the heuristics and the crash
 * report. One overload of the builder first makes the run context and hands it to the other, which
 * serves callers that already hold one. Findings are appended source by source, and a single sort
 * at the end sets their final order.
 */
#include "logcore/findings.h"

#include <algorithm>

#include "logcore/heuristics.h"
#include "logcore/run_context.h"

namespace nuvrel {
namespace {

// Confidence is tested before severity, so a heuristic rule marked fatal still gives an unverified
// finding.
FindingSeverity rule_finding_severity(const Rule& rule) {
  if (rule.confidence == Confidence::heuristic) return FindingSeverity::unverified;
  return rule.severity == RuleSeverity::fatal ? FindingSeverity::fatal : FindingSeverity::conflict;
}

// `tally`: the rule's matching events; at least one.
Finding rule_finding(const Rule& rule, const RuleTally& tally) {
  Finding f;
  f.id = "rule:" + rule.id;
  f.confidence = rule.confidence;
  f.severity = rule_finding_severity(rule);
  f.title_en = rule.diagnosis.en;
  f.title_de = rule.diagnosis.de;
  if (rule.recommendation) {
    f.recommendation_en = rule.recommendation->en;
    f.recommendation_de = rule.recommendation->de;
  }
  f.event_count = tally.events;
  f.first_line = tally.first_line;
  f.last_line = tally.last_line;
  // Copied into an owned string, so the finding does not depend on the tally's lifetime.
  if (tally.mod) f.attributed_mod = std::string(*tally.mod);
  f.sample_lines = tally.samples;
  return f;
}

}  // namespace

Finding crash_finding(const CrashReport& crash) {
  Finding f;
  f.id = "confirmed:crash";
  f.confidence = Confidence::confirmed;
  f.severity = FindingSeverity::fatal;
  f.title_en = "Crash report analyzed. The game terminated with an unrecoverable error.";
  f.title_de = "Crash-Report ausgewertet. Das Spiel wurde durch einen nicht behebbaren Fehler beendet.";
  // The report's own description is used untranslated for both languages and also leads the sample
  // lines, ahead of the frames.
  if (crash.description) {
    f.recommendation_en = *crash.description;
    f.recommendation_de = *crash.description;
    f.sample_lines.push_back(*crash.description);
  } else {
    f.recommendation_en = "Check the crash description and the mod list in the crash report.";
    f.recommendation_de = "Crash-Beschreibung und Modliste im Crash-Report pruefen.";
  }
  f.event_count = 1;
  f.first_line = 1;
  f.last_line = 1;
  // The parser may have kept more frames than are shown: 40 frames give 3 sample lines, or 4 with
  // the description.
  const std::size_t frames = std::min(crash.frames.size(), CRASH_SAMPLE_FRAMES);
  f.sample_lines.insert(f.sample_lines.end(), crash.frames.begin(), crash.frames.begin() + frames);
  return f;
}

// Severity outweighs the count: a fatal finding with 1 event comes before a conflict with 900.
bool findings_order(const Finding& a, const Finding& b) {
  // The enumeration's order is the severity order; ids break the remaining ties.
  if (a.severity != b.severity) return a.severity < b.severity;
  if (a.event_count != b.event_count) return a.event_count > b.event_count;
  return a.id < b.id;
}

void sort_findings(std::vector<Finding>& findings) { std::stable_sort(findings.begin(), findings.end(), findings_order); }

std::vector<Finding> build_findings(const ParsedRun& run, const RuleBook& rules, const NamespaceIndex& index) {
  return build_findings(rules, index, build_run_context(run, rules, index), run.crash);
}

std::vector<Finding> build_findings(const RuleBook& rules, const NamespaceIndex& index, const RunContext& context,
                                    const std::optional<CrashReport>& crash) {
  std::vector<Finding> out;
  // Tallies are matched to rules by position, so `context` must have been built from this same
  // rule book. Rules without a matching event give no finding.
  for (std::size_t r = 0; r < rules.rules.size(); ++r) {
    if (context.rules[r].events > 0) out.push_back(rule_finding(rules.rules[r], context.rules[r]));
  }
  auto append = [&out](std::vector<Finding> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  // An empty index cannot name a mod for an event, so error clusters are left out then; the two
  // heuristics below run regardless.
  if (!index.empty()) append(error_cluster_findings(context));
  append(mixed_transformers_findings(context.transformers));
  append(namespace_cluster_findings(context.namespaces));
  if (crash) out.push_back(crash_finding(*crash));
  sort_findings(out);
  return out;
}

}  // namespace nuvrel
