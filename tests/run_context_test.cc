/*
 * Checks the facts gathered from a parsed log: tallies per rule, per mod and per transformer, and
 * namespace counts. One test recomputes them with simple loops and linear searches and expects the
 * same context; another splits the events into stretches, builds a context from each and expects
 * the merged result to equal the whole; the last runs with nothing to attribute events to. They
 * share one fixture log, so an edit to its lines can change the literal counts expected below.
 */
#include "logcore/run_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "logcore/heuristics.h"
#include "logcore/unicode_case.h"

namespace nuvrel {
namespace {

// Problem and quiet events, loggers that resolve and do not, frames, namespaces, transformer lines in
// any case and position, non-ASCII text and carriage returns.
const char* const FIXTURE =
    "[12:00:00] [main/INFO] [com.example.Boot/X]: Transforming net.minecraft.Level\n"
    "[12:00:01] [main/ERROR]: Missing examplemod:textures/a.png\r\n"
    "java.lang.IllegalStateException: \u00DCBER examplemod:models/b\r\n"
    "\tat org.sodium.Render.draw(Render.java:5)\r\n"
    "[12:00:02] [main/WARN] [net.other.Thing/X]: Zeta:items/x and alpha:items/y\n"
    "  TRANSFORMING net/minecraft/Block for \u0130stanbul\n"
    "[12:00:03] [main/WARN]: alpha:items/z, Zeta:blocks/q\n"
    "[12:00:04] [main/INFO]: gamma:textures/c.png\n"
    "[12:00:05] [main/ERROR] [com.example.Main/X]: Mixin APPLY failed for com.example.mixin\n"
    "[12:00:06] [main/INFO]: transform\u0130ng a.b is not the marker\n"
    "[12:00:07] [main/FATAL]: transforming\n"
    "net.minecraft.Split is not on the marker's line\n";

Rule make_rule(std::string id, std::vector<std::string> patterns) {
  Rule r;
  r.id = std::move(id);
  r.match_any = std::move(patterns);
  r.diagnosis.en = "d";
  return r;
}

// Loggers under com.example resolve to examplemod, while org.sodium occurs in the log only as a
// stack frame. net.other has no entry, so that logger stays unresolved.
NamespaceIndex fixture_index() {
  NamespaceIndex index;
  index_namespace(index, "com.example", "examplemod");
  index_namespace(index, "org.sodium", "sodium");
  return index;
}

// `crlf_pattern` holds a line end, so the texts are joined with bare line feeds, unless it is given without.
RuleBook fixture_book(std::string crlf_pattern = "a.png\r\n") {
  // The first test addresses rules by position (0 mixin, 2 crlf, 4 wide), so a new rule belongs at
  // the end.
  return RuleBook{std::string(RULES_SCHEMA),
                  {make_rule("mixin", {"mixin apply failed"}), make_rule("state", {"IllegalState", "\u00FCber"}),
                   make_rule("crlf", {std::move(crlf_pattern)}), make_rule("marker", {"transforming "}),
                   make_rule("wide", {"e"}), make_rule("none", {"zzz"})}};
}

// Also with no pattern that holds a line end: the log's own bytes are searched then, CR LF and all.
TEST(RunContext, AgreesWithThePlainComputationOfEachFact) {
  // The fixture contains no \x01 byte, so the crlf rule matches nothing with either book and the
  // expectations below hold for both.
  for (const RuleBook& book : {fixture_book(), fixture_book("a.png\x01")}) {
    SCOPED_TRACE(book.rules[2].match_any[0]);
    const ParsedRun run = parse_log(FIXTURE);
    const NamespaceIndex index = fixture_index();
    const RunContext ctx = build_run_context(run, book, index);

    RunContext plain;
    plain.rules.resize(book.rules.size());
    for (const LogEvent& event : run.events) {
      const std::optional<std::string_view> mod = attribute_event(event, index);
      if (mod) {
        auto it = std::find_if(plain.mods.begin(), plain.mods.end(), [&](const auto& m) { return m.first == *mod; });
        // Mods are kept in order of first appearance, and a new entry starts with zero counts
        // because the lines below count the current event as well.
        if (it == plain.mods.end()) it = plain.mods.insert(it, {*mod, ModErrorStat{0, 0, event.line_start, 0}});
        ++it->second.events;
        it->second.problem_events += is_problem_level(event.level);
        it->second.last_line = event.line_end;
      }
      add_transformer_lines(plain.transformers, event, mod.value_or(UNKNOWN_MOD));
      const std::string lowered = unicode_lowercase(event_text(event));
      for (std::size_t r = 0; r < book.rules.size(); ++r) {
        const auto& patterns = book.rules[r].match_any;
        // Both sides are lowercased, and one matching pattern is enough, so an event counts once
        // per rule however many of its patterns occur.
        if (std::none_of(patterns.begin(), patterns.end(),
                         [&](const std::string& p) { return lowered.find(unicode_lowercase(p)) != std::string::npos; })) {
          continue;
        }
        RuleTally& t = plain.rules[r];
        // The old count is tested while it is raised, so the first line is set by the first match
        // alone.
        if (t.events++ == 0) t.first_line = event.line_start;
        t.last_line = event.line_end;
        // Keeps the first mod found among the matching events, which need not come from the first
        // match.
        if (!t.mod) t.mod = mod;
        if (t.samples.size() < RULE_SAMPLE_LINES) t.samples.emplace_back(event.message);
      }
    }
    plain.namespaces = namespace_stats(run.events);

    EXPECT_EQ(ctx.rules, plain.rules);
    EXPECT_EQ(ctx.mods, plain.mods);
    EXPECT_EQ(ctx.transformers, plain.transformers);
    EXPECT_EQ(ctx.namespaces.size(), plain.namespaces.size());
    EXPECT_TRUE(ctx == plain);
    EXPECT_EQ(ctx.rules[0].events, 1u);
    EXPECT_EQ(ctx.rules[2].events, 0u);  // event texts join lines with a bare line feed
    // All eight events contain an "e", so the samples fill up to their cap and later messages are
    // dropped.
    EXPECT_EQ(ctx.rules[4].samples.size(), RULE_SAMPLE_LINES);
    EXPECT_EQ(ctx.transformers.size(), 2u);  // net.minecraft.Level and net/minecraft/Block
    // Zeta and alpha occur in the same two events, so this also fixes which of them comes first.
    EXPECT_EQ(ctx.namespaces.front().namespace_name, "Zeta");
  }
}

TEST(RunContext, ContextsOfConsecutiveStretchesMergeIntoTheWholeRunsContext) {
  const ParsedRun run = parse_log(FIXTURE);
  const NamespaceIndex index = fixture_index();
  const RuleBook book = fixture_book();
  const RuleMatcher matcher(book);
  const RunContext whole = build_run_context(run.events, matcher, index);
  const std::span<const LogEvent> events(run.events);
  // Every cut into two stretches, and one stretch per event.
  for (std::size_t cut = 0; cut <= events.size(); ++cut) {
    // finish() consumes the merger, so each cut needs a fresh one. The first and last cuts pair an
    // empty stretch with the full one, and an empty context must change nothing.
    RunContextMerger merger;
    merger.add(build_run_context(events.first(cut), matcher, index));
    merger.add(build_run_context(events.subspan(cut), matcher, index));
    EXPECT_TRUE(std::move(merger).finish() == whole) << "cut before event " << cut;
  }
  RunContextMerger merger;
  for (std::size_t i = 0; i < events.size(); ++i) merger.add(build_run_context(events.subspan(i, 1), matcher, index));
  EXPECT_TRUE(std::move(merger).finish() == whole);
}

TEST(RunContext, AnEmptyIndexAttributesNothing) {
  const ParsedRun run = parse_log(FIXTURE);
  const NamespaceIndex empty;
  const RunContext ctx = build_run_context(run, RuleBook{}, empty);
  EXPECT_TRUE(ctx.mods.empty());
  for (const auto& [name, stat] : ctx.transformers) {
    // Transformer lines are still collected without an index, but are filed under the placeholder
    // mod.
    EXPECT_EQ(stat.mods, (std::set<std::string, std::less<>>{std::string(UNKNOWN_MOD)})) << name;
  }
}

}  // namespace
}  // namespace nuvrel
