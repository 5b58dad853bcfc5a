// Saving, loading, comparing and deleting large runs in the history: one transaction per save, statements
// reused.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logcore/compare.h"
#include "logcore/rules.h"
#include "logcore/store.h"

namespace nuvrel {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvrel-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path db() const { return path_ / "history.db"; }

 private:
  std::filesystem::path path_;
};

// `n` templates with samples of about 120 bytes, a realistic log line, and a few findings.
std::vector<Template> make_templates(std::size_t n, std::uint64_t salt) {
  std::vector<Template> templates(n);
  for (std::size_t i = 0; i < n; ++i) {
    Template& t = templates[i];
    t.hash = (i * 0x9E3779B97F4A7C15ull) ^ salt;
    t.sample = "[Server thread/WARN]: Mod example_" + std::to_string(i) +
               " tried to access class net.minecraft.world.level.Level before it was ready";
    t.count = static_cast<std::uint32_t>(1 + i % 50);
    t.level = static_cast<LogLevel>(i % 7);
    if (i % 3 == 0) t.attributed_mod = "mod_" + std::to_string(i % 100);
    t.first_seen = static_cast<std::uint32_t>(i + 1);
    t.last_seen = static_cast<std::uint32_t>(i + 10);
  }
  return templates;
}

std::vector<Finding> make_findings() {
  std::vector<Finding> findings(20);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    findings[i].id = "rule:r" + std::to_string(i);
    findings[i].title_en = "A known problem";
    findings[i].event_count = static_cast<std::uint32_t>(i);
  }
  return findings;
}

void BM_SaveRun(benchmark::State& state) {
  const auto templates = make_templates(static_cast<std::size_t>(state.range(0)), 0);
  const auto findings = make_findings();
  ParsedRun run;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto store = HistoryStore::open(dir.db());
    state.ResumeTiming();
    auto id = store->save_run(run, "latest.log", templates, findings);
    if (!id) state.SkipWithError(id.error().c_str());
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveRun)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadAndCompare(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TempDir dir;
  auto store = HistoryStore::open(dir.db());
  ParsedRun run;
  const auto base = store->save_run(run, "base.log", make_templates(n, 0), {});
  auto target_templates = make_templates(n, 0);
  for (std::size_t i = 0; i < n; i += 2) target_templates[i].hash ^= 1;  // half of them differ
  const auto target = store->save_run(run, "target.log", target_templates, {});
  for (auto _ : state) {
    auto cmp = store->compare_runs(*base, *target);
    if (!cmp) state.SkipWithError(cmp.error().c_str());
    benchmark::DoNotOptimize(cmp);
  }
}
BENCHMARK(BM_LoadAndCompare)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Deleting a run of `n` templates from a history that keeps another run of `n`, half of whose templates the
// deleted run shares: the delete itself, the cascades and the sweep of the templates no run uses any more.
void BM_DeleteRun(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TempDir dir;
  auto store = HistoryStore::open(dir.db());
  ParsedRun run;
  const auto kept = make_templates(n, 0);
  auto deleted = kept;
  for (std::size_t i = 0; i < n; i += 2) deleted[i].hash ^= 1;
  if (auto id = store->save_run(run, "kept.log", kept, {}); !id) state.SkipWithError(id.error().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = store->save_run(run, "deleted.log", deleted, make_findings());
    state.ResumeTiming();
    auto done = store->delete_run(id.value_or(0));
    if (!done || !*done) state.SkipWithError("run not deleted");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeleteRun)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nuvrel

BENCHMARK_MAIN();
