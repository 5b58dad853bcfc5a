// The scan of a generated mods folder (300 jars of about 2,000 entries each, every metadata kind).
// The folder is generated once into the build tree and reused; NUVREL_BENCH_MODS_DIR names another one.
// Figures are for a warm page cache, and a repeat may reuse memory that an earlier one faulted in, which a
// single call of the application cannot: engine_bench times one scan in a fresh process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "logcore/executor.h"
#include "logcore/mods_scan.h"
#include "mods_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path generated_folder(const nuvrel::bench::ModsFolderShape& shape) {
  if (const char* dir = std::getenv("NUVREL_BENCH_MODS_DIR")) return dir;
  const fs::path folder =
      fs::path(NUVREL_BENCH_DATA) / ("mods-" + std::to_string(shape.jars) + "x" +
                                     std::to_string(shape.entries_per_jar) + "x" + std::to_string(shape.class_bytes));
  const fs::path done = folder / ".complete";
  if (!fs::exists(done)) {
    fs::remove_all(folder);
    nuvrel::bench::write_mods_folder(folder, shape);
    std::ofstream(done) << "ok\n";
  }
  return folder;
}

void BM_ScanMods(benchmark::State& state) {
  nuvrel::bench::ModsFolderShape shape;
  shape.class_bytes = static_cast<int>(state.range(0));
  const fs::path folder = generated_folder(shape);
  std::optional<nuvrel::WorkerPool> pool;
  if (state.range(1) > 0) pool.emplace(static_cast<std::size_t>(state.range(1)));
  std::size_t mods = 0, warnings = 0, packages = 0;
  for (auto _ : state) {
    nuvrel::ModScan scan = nuvrel::scan_mods(folder, pool ? &*pool : nullptr);
    mods = scan.mods.size();
    warnings = scan.warnings.size();
    packages = scan.index.size();
    benchmark::DoNotOptimize(scan);
  }
  state.counters["mods"] = static_cast<double>(mods);
  state.counters["warnings"] = static_cast<double>(warnings);
  state.counters["packages"] = static_cast<double>(packages);
  state.counters["jars/s"] =
      benchmark::Counter(static_cast<double>(shape.jars), benchmark::Counter::kIsIterationInvariantRate);
}
// Arguments: the uncompressed size of each class body (the jar sizes follow it; entry counts do not), and
// the workers of the pool the jars are read on (0: one after another on the calling thread).
BENCHMARK(BM_ScanMods)
    ->ArgNames({"class_bytes", "workers"})
    ->Args({512, 0})
    ->Args({2048, 0})
    ->Args({512, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
