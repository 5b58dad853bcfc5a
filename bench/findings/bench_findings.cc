// Rule matching and the findings of one run over a generated log: the one-pass pattern search against one
// substring search per pattern, the shared run context, and build_findings as the driver calls it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "logcore/findings.h"
#include "logcore/pattern_set.h"
#include "logcore/rules.h"
#include "logcore/run_context.h"
#include "logcore/unicode_case.h"

namespace nuvrel {
namespace {

// The book an analysis uses when the rules folder is empty.
RuleBook bench_book() { return load_rule_book({}); }

// About `megabytes` of log4j lines: mostly info, a fifth problems with stack traces, a few rule hits,
// transformer lines and resource names, and an occasional non-ASCII message.
std::string generated_log(std::size_t megabytes) {
  std::mt19937 rng(7);
  const char* const messages[] = {
      "Loaded 1234 recipes",
      "Reloading ResourceManager: vanilla, fabric, examplemod",
      "Could not load texture examplemod:textures/block/ore_1.png",
      "Transforming net.minecraft.world.level.Level with mixin",
      "Player Steve joined the game",
      "Rendering chunk at 12, 64, -30 took 4 ms",
      "Can't keep up! Is the server overloaded? Running 2043ms behind",
      "Mixin apply failed for examplemod.mixins.json",
      "Fehler beim Laden von \u00DCbersetzungen f\u00FCr de_de",
  };
  std::string text;
  text.reserve((megabytes << 20) + 4096);
  while (text.size() < (megabytes << 20)) {
    const unsigned k = rng() % 10;
    const char* level = k < 7 ? "INFO" : k < 8 ? "WARN" : "ERROR";
    text += "[12:34:56] [Render thread/";
    text += level;
    text += "] [com.example.mod.Thing" + std::to_string(rng() % 50) + "/]: ";
    text += messages[rng() % std::size(messages)];
    text += '\n';
    if (k >= 8) {
      text += "java.lang.IllegalStateException: bad state\n";
      for (int j = 0; j < 6; ++j) {
        text += "\tat org.mod" + std::to_string(rng() % 300) + ".pkg1.Renderer.render(Renderer.java:" +
                std::to_string(rng() % 900) + ")\n";
      }
    }
  }
  return text;
}

NamespaceIndex bench_index() {
  NamespaceIndex index;
  for (int m = 0; m < 300; ++m) {
    for (int p = 0; p < 20; ++p) {
      index_namespace(index, "org.mod" + std::to_string(m) + ".pkg" + std::to_string(p), "mod" + std::to_string(m));
    }
  }
  return index;
}

struct Fixture {
  ParsedRun run = parse_log(generated_log(64));
  RuleBook book = bench_book();
  NamespaceIndex index = bench_index();
  std::int64_t bytes() const { return static_cast<std::int64_t>(run.text->size()); }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The rule matching alone: one automaton pass per event text.
void BM_PatternSetPerEvent(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<GroupedPattern> patterns;
  for (std::size_t r = 0; r < f.book.rules.size(); ++r) {
    for (const std::string& p : f.book.rules[r].match_any) patterns.push_back({p, static_cast<std::uint32_t>(r)});
  }
  const PatternSet set(patterns);
  PatternScratch scratch;
  std::vector<std::uint32_t> groups;
  std::string text;
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const LogEvent& e : f.run.events) {
      text.clear();
      append_event_text(e, text);
      set.find_groups(text, scratch, groups);
      hits += groups.size();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * f.bytes());
}
BENCHMARK(BM_PatternSetPerEvent)->Unit(benchmark::kMillisecond);

// The same matching as one lower-casing plus one substring search per pattern: the baseline.
void BM_PlainSearchPerPattern(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<std::string> lowered;
  for (const Rule& r : f.book.rules) {
    for (const std::string& p : r.match_any) lowered.push_back(unicode_lowercase(p));
  }
  std::string text;
  std::string low;
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const LogEvent& e : f.run.events) {
      text.clear();
      append_event_text(e, text);
      unicode_lowercase_into(text, low);
      for (const std::string& p : lowered) hits += low.find(p) != std::string::npos;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * f.bytes());
}
BENCHMARK(BM_PlainSearchPerPattern)->Unit(benchmark::kMillisecond);

// Argument 1: with the mods index (attribution of every event); 0: without.
void BM_RunContext(benchmark::State& state) {
  const Fixture& f = fixture();
  const NamespaceIndex empty;
  const NamespaceIndex& index = state.range(0) ? f.index : empty;
  for (auto _ : state) benchmark::DoNotOptimize(build_run_context(f.run, f.book, index));
  state.SetBytesProcessed(state.iterations() * f.bytes());
}
BENCHMARK(BM_RunContext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildFindings(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(build_findings(f.run, f.book, f.index));
  state.SetBytesProcessed(state.iterations() * f.bytes());
}
BENCHMARK(BM_BuildFindings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
