// The scan of a generated mods folder (300 jars of about 2,000 entries each, every metadata kind).
// The folder is generated once into the build tree and reused; NUVREL_BENCH_MODS_DIR names another one.
// Figures are for a warm page cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
  std::size_t mods = 0, warnings = 0, packages = 0;
  for (auto _ : state) {
    nuvrel::ModScan scan = nuvrel::scan_mods(folder);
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
// Argument: the uncompressed size of each class body (the jar sizes follow it; entry counts do not).
BENCHMARK(BM_ScanMods)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
