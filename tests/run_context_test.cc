#include "logcore/run_context.h"

#include <gtest/gtest.h>

#include <numeric>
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

NamespaceIndex fixture_index() {
  NamespaceIndex index;
  index_namespace(index, "com.example", "examplemod");
  index_namespace(index, "org.sodium", "sodium");
  return index;
}

TEST(RunContext, AgreesWithThePlainComputationOfEachFact) {
  const ParsedRun run = parse_log(FIXTURE);
  const NamespaceIndex index = fixture_index();
  RuleBook book{std::string(RULES_SCHEMA),
                {make_rule("mixin", {"mixin apply failed"}), make_rule("state", {"IllegalState", "\u00FCber"}),
                 make_rule("crlf", {"a.png\r\n"}), make_rule("marker", {"transforming "}), make_rule("none", {"zzz"})}};
  const RunContext ctx = build_run_context(run, book, index);

  ASSERT_EQ(ctx.event_mod.size(), run.events.size());
  std::vector<std::vector<std::uint32_t>> rule_events(book.rules.size());
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    EXPECT_EQ(ctx.mod_of(i), attribute_event(run.events[i], index)) << "event " << i;
    const std::string lowered = unicode_lowercase(event_text(run.events[i]));
    for (std::size_t r = 0; r < book.rules.size(); ++r) {
      for (const std::string& p : book.rules[r].match_any) {
        if (lowered.find(unicode_lowercase(p)) != std::string::npos) {
          rule_events[r].push_back(static_cast<std::uint32_t>(i));
          break;
        }
      }
    }
  }
  EXPECT_EQ(ctx.rule_events, rule_events);
  EXPECT_FALSE(ctx.rule_events[0].empty());
  EXPECT_TRUE(ctx.rule_events[2].empty());  // event texts join lines with a bare line feed

  const std::vector<NamespaceStat> plain = namespace_stats(run.events);
  ASSERT_EQ(ctx.namespaces.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(ctx.namespaces[i].namespace_name, plain[i].namespace_name) << i;
    EXPECT_EQ(ctx.namespaces[i].events, plain[i].events) << i;
    EXPECT_EQ(ctx.namespaces[i].problem_events, plain[i].problem_events) << i;
  }
  EXPECT_EQ(ctx.namespaces.front().namespace_name, "Zeta");
}

TEST(RunContext, TransformerCandidatesLoseNoTransformerLine) {
  const ParsedRun run = parse_log(FIXTURE);
  const NamespaceIndex index = fixture_index();
  const RunContext ctx = build_run_context(run, RuleBook{}, index);
  std::vector<std::uint32_t> every(run.events.size());
  std::iota(every.begin(), every.end(), 0u);
  const TransformerMap all = transformer_stats(run, ctx, every);
  EXPECT_EQ(transformer_stats(run, ctx, ctx.transformer_candidates), all);
  EXPECT_EQ(all.size(), 2u);  // net.minecraft.Level and net/minecraft/Block
  EXPECT_LT(ctx.transformer_candidates.size(), run.events.size());
}

TEST(RunContext, AnEmptyIndexAttributesNothing) {
  const ParsedRun run = parse_log(FIXTURE);
  const NamespaceIndex empty;
  const RunContext ctx = build_run_context(run, RuleBook{}, empty);
  EXPECT_TRUE(ctx.mod_ids.empty());
  for (std::size_t i = 0; i < run.events.size(); ++i) EXPECT_EQ(ctx.mod_of(i), std::nullopt) << i;
}

}  // namespace
}  // namespace nuvrel
