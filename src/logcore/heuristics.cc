/*
 * Turns per-mod, per-class and per-namespace statistics of a run into unverified hints, and
 * extracts the class name from a log line that reports a transformation. The mixed-transformer and
 * namespace hints come from resumable steps: the caller holds the position, and a call returns the
 * next finding or nothing once the input or the cap is exhausted. The vector-returning variants
 * drain those steps and then sort by event count. Findings own their texts, whereas the class-name
 * helpers return views into the line passed in.
 */
#include "logcore/heuristics.h"

#include <algorithm>

#include "logcore/text.h"

namespace nuvrel {
namespace {

Finding heuristic_finding(std::string id) {
  Finding f;
  f.id = std::move(id);
  f.confidence = Confidence::heuristic;
  f.severity = FindingSeverity::unverified;
  return f;
}

// The first position of TRANSFORMING_MARKER in `line`, ASCII letters compared without case.
std::optional<std::size_t> find_marker(std::string_view line) {
  constexpr std::size_t N = TRANSFORMING_MARKER.size();
  if (line.size() < N) return std::nullopt;
  for (std::size_t i = 0; i + N <= line.size(); ++i) {
    if (ascii_lower(line[i]) != 't') continue;
    // The first letter is already matched. Only the line's side is lower-cased, so this relies on
    // the marker being lower-case and starting with 't'.
    std::size_t k = 1;
    while (k < N && ascii_lower(line[i + k]) == TRANSFORMING_MARKER[k]) ++k;
    if (k == N) return i;
  }
  return std::nullopt;
}

// Anything else ends a name, such as a space, colon or hyphen: "net/foo/Bar$1: done" gives
// "net/foo/Bar$1".
bool is_class_name_byte(char c) { return is_ascii_alnum(c) || c == '$' || c == '.' || c == '/' || c == '_'; }

}  // namespace

// Larger counts first; equal counts fall back to the id, so the result does not depend on input
// order while ids are distinct.
bool findings_by_count(const Finding& a, const Finding& b) {
  if (a.event_count != b.event_count) return a.event_count > b.event_count;
  return a.id < b.id;
}

std::vector<Finding> error_cluster_findings(const RunContext& context) {
  // The ordered map makes the findings come out by mod id, byte-wise, whatever order the context
  // holds them in. They are not sorted by count here.
  const std::map<std::string_view, ModErrorStat> stats(context.mods.begin(), context.mods.end());

  std::vector<Finding> out;
  for (const auto& [mod, stat] : stats) {
    // 64-bit product: four times a 32-bit count may not fit.
    if (stat.problem_events < ERROR_CLUSTER_MIN_PROBLEM_EVENTS ||
        4 * static_cast<std::uint64_t>(stat.problem_events) < stat.events) {
      // Both conditions must hold: enough problem events, and at least a quarter of the mod's
      // events. Once the minimum is met, 25 of 100 passes (100 < 100 is false) and 24 of 100 is
      // skipped (96 < 100).
      continue;
    }
    const std::string n = std::to_string(stat.problem_events);
    const std::string m(mod);
    Finding f = heuristic_finding("heuristic:error-cluster:" + m);
    f.title_en = "Error accumulation around mod '" + m + "' (" + n + " problem events). Unverified.";
    f.title_de = "Fehlerhaeufung um Mod '" + m + "' (" + n + " Problem-Events). Unverifiziert.";
    f.recommendation_en = "Test whether removing this mod removes the errors. This is a hint, not a diagnosis.";
    f.recommendation_de =
        "Zum Testen diesen Mod entfernen und pruefen, ob die Fehler verschwinden. Hinweis, keine Diagnose.";
    f.event_count = stat.problem_events;
    f.first_line = stat.first_line;
    f.last_line = stat.last_line;
    f.attributed_mod = m;
    out.push_back(std::move(f));
  }
  return out;
}

// The longest prefix made of class-name bytes; empty when the first byte is not one.
std::string_view class_name_token(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_class_name_byte(text[n])) ++n;
  return text.substr(0, n);
}

std::optional<std::string_view> transformed_class(std::string_view line) {
  const std::optional<std::size_t> at = find_marker(line);
  if (!at) return std::nullopt;
  // Only the first marker of a line counts, even when its name is refused.
  const std::string_view name = class_name_token(line.substr(*at + TRANSFORMING_MARKER.size()));
  // A name needs a package separator and three bytes: "a/B" passes, while "Entity" is refused.
  if (name.size() < 3 || name.find_first_of("./") == std::string_view::npos) return std::nullopt;
  return name;
}

// Leaves `next` just past the class it reported, so repeated calls walk the map once in its own
// order.
std::optional<Finding> next_mixed_transformers_finding(TransformerMap::const_iterator& next,
                                                       TransformerMap::const_iterator end) {
  for (; next != end; ++next) {
    const auto& [name, stat] = *next;
    if (stat.mods.size() < 2) continue;
    std::string mods;
    for (const std::string& mod : stat.mods) {
      if (!mods.empty()) mods += ", ";
      mods += mod;
    }
    Finding f = heuristic_finding("heuristic:mixed-transformers:" + name);
    f.title_en = "Multiple mods appear to transform class '" + name + "': " + mods + ". Unverified.";
    f.title_de = "Mehrere Mods transformieren scheinbar die Klasse '" + name + "': " + mods + ". Unverifiziert.";
    f.recommendation_en = "Mods patching the same class are a common conflict source. Test by disabling one.";
    f.recommendation_de =
        "Mods, die dieselbe Klasse patchen, sind eine haeufige Konfliktquelle. Zum Testen einen deaktivieren.";
    f.event_count = stat.count;
    f.first_line = stat.first_line;
    f.last_line = stat.last_line;
    f.sample_lines.push_back(stat.sample);
    // Returning skips the loop's own increment; without this step the next call would report the
    // same class again.
    ++next;
    return f;
  }
  return std::nullopt;
}

std::vector<Finding> mixed_transformers_findings(const TransformerMap& transformers) {
  std::vector<Finding> out;
  auto next = transformers.cbegin();
  while (std::optional<Finding> f = next_mixed_transformers_finding(next, transformers.cend())) {
    out.push_back(std::move(*f));
  }
  // Sorting has to precede the cut, so that the cap drops the classes with the fewest events.
  std::stable_sort(out.begin(), out.end(), findings_by_count);
  if (out.size() > MIXED_TRANSFORMERS_CAP) out.resize(MIXED_TRANSFORMERS_CAP);
  return out;
}

// Shrinks `rest` and raises `given` in the caller, which must pass both back unchanged.
std::optional<Finding> next_namespace_cluster_finding(std::span<const NamespaceStat>& rest, std::size_t& given) {
  while (given < NAMESPACE_CLUSTER_CAP && !rest.empty()) {
    const NamespaceStat& stat = rest.front();
    rest = rest.subspan(1);
    // A namespace below the minimum is consumed but does not count towards the cap.
    if (stat.problem_events < NAMESPACE_CLUSTER_MIN_PROBLEM_EVENTS) continue;
    const std::string& ns = stat.namespace_name;
    const std::string n = std::to_string(stat.problem_events);
    Finding f = heuristic_finding("heuristic:namespace-cluster:" + ns);
    f.title_en = "Namespace '" + ns + "' appears in " + n +
                 " problem events - missing or mismatched content from that source. Unverified.";
    f.title_de = "Namespace '" + ns + "' taucht in " + n +
                 " Problem-Events auf - fehlende oder falsche Inhalte dieser Quelle. Unverifiziert.";
    f.recommendation_en =
        "Unverified hint: check whether this mod is installed, and whether its version matches what other "
        "content expects.";
    f.recommendation_de =
        "Unverifizierter Hinweis: Pruefen, ob dieser Mod installiert ist und ob seine Version zu den "
        "Erwartungen der anderen Inhalte passt.";
    f.event_count = stat.problem_events;
    f.attributed_mod = ns;
    ++given;
    return f;
  }
  return std::nullopt;
}

std::vector<Finding> namespace_cluster_findings(std::span<const NamespaceStat> stats) {
  std::vector<Finding> out;
  std::size_t given = 0;
  while (std::optional<Finding> f = next_namespace_cluster_finding(stats, given)) out.push_back(std::move(*f));
  // The cap has already been applied in the order of `stats`, so that order decides which
  // namespaces are kept; sorting only arranges them.
  std::stable_sort(out.begin(), out.end(), findings_by_count);
  return out;
}

}  // namespace nuvrel
