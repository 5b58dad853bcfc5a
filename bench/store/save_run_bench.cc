// Times HistoryStore::save_run for a run of many templates, into a fresh store and into a store that
// already holds two runs, then the reads the interface makes after an analysis (list_runs, load_run).
//
// The templates are real ones: those of a generated one-event-per-line log (samples, counts, levels, mods,
// lines), repeated with fresh hashes until there are enough. The earlier runs share half of the timed run's
// templates, so its saves meet both stored and new template rows.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/log_generator.h"
#include "logcore/attribution.h"
#include "logcore/run.h"
#include "logcore/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time, user and system: less disturbed than the wall clock by other load.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `n` templates with the samples and fields of a generated log's templates and hashes that differ from
// those of every other call with another `seed`.
std::vector<nuvrel::Template> make_templates(const std::vector<nuvrel::Template>& pool, std::size_t n,
                                             std::uint64_t seed) {
  nuvrel::bench::Rng rng(seed);
  std::vector<nuvrel::Template> templates;
  templates.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    templates.push_back(pool[i % pool.size()]);
    templates.back().hash = rng.next();
  }
  return templates;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename T>
T need(std::expected<T, std::string> value, const char* what) {
  if (!value) {
    std::fprintf(stderr, "%s: %s\n", what, value.error().c_str());
    std::exit(1);
  }
  return std::move(*value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 187488;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (n == 0) {
    std::fprintf(stderr, "usage: save_run_bench [templates = 187488] [repeats = 3]\n");
    return 2;
  }

  nuvrel::NamespaceIndex index;
  nuvrel::bench::index_generated_mods(index);
  const nuvrel::AttributionCallback attribute = [&index](const nuvrel::LogEvent& event) {
    return nuvrel::attribute_event_owned(index, event);
  };
  // 16 MiB of the log give about 28,000 templates; a small run needs less.
  const std::size_t log_bytes = std::clamp<std::size_t>(n * 600, std::size_t{1} << 20, std::size_t{16} << 20);
  const nuvrel::ParsedRun parsed = nuvrel::parse_log(nuvrel::bench::generate_log(
      {.bytes = log_bytes, .seed = 1, .shape = nuvrel::bench::LogShape::one_per_line}));
  const std::vector<nuvrel::Template> pool = nuvrel::aggregate_templates(parsed.events, attribute);
  std::size_t sample_bytes = 0;
  for (const nuvrel::Template& t : pool) sample_bytes += t.sample.size();

  // The timed run: its first half shared with the earlier runs, its second half new to the store.
  std::vector<nuvrel::Template> run = make_templates(pool, n, 1);
  const std::vector<nuvrel::Template> fresh_half = make_templates(pool, n / 2, 2);
  std::copy(fresh_half.begin(), fresh_half.end(), run.begin() + static_cast<std::ptrdiff_t>(n - n / 2));
  std::vector<nuvrel::Template> earlier = make_templates(pool, n, 3);
  std::copy(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(n - n / 2), earlier.begin());
  const std::vector<nuvrel::Template> other = make_templates(pool, n, 4);
  std::vector<nuvrel::Finding> findings(12);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    findings[i].id = "rule:r" + std::to_string(i);
    findings[i].title_en = "A known problem";
    findings[i].event_count = static_cast<std::uint32_t>(i + 1);
  }
  const nuvrel::ParsedRun record;

  std::printf("%zu templates (from %zu of a generated log, samples of %zu bytes on average), best and median of %d, seconds\n",
              n, pool.size(), sample_bytes / pool.size(), repeats);

  std::string pattern = (std::filesystem::temp_directory_path() / "nuvrel-save-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  std::vector<double> fresh_times, held_times, list_times, load_times, fresh_cpu, held_cpu, again_times, again_cpu;
  std::uintmax_t fresh_size = 0, held_size = 0;
  // One save of the run into `store`, its wall and processor seconds kept.
  const auto timed_save = [&](nuvrel::HistoryStore& store, std::vector<double>& wall, std::vector<double>& cpu) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    const std::int64_t id = need(store.save_run(record, "latest.log", run, findings), "save");
    wall.push_back(seconds_since(start));
    cpu.push_back(cpu_seconds() - cpu_start);
    return id;
  };
  for (int r = 0; r < repeats; ++r) {
    {
      const std::filesystem::path db = dir / ("fresh-" + std::to_string(r) + ".db");
      auto store = need(nuvrel::HistoryStore::open(db), "open");
      timed_save(store, fresh_times, fresh_cpu);
      fresh_size = std::filesystem::file_size(db);
    }
    {
      const std::filesystem::path db = dir / ("held-" + std::to_string(r) + ".db");
      auto store = need(nuvrel::HistoryStore::open(db), "open");
      need(store.save_run(record, "earlier.log", earlier, findings), "save");
      need(store.save_run(record, "other.log", other, findings), "save");
      const std::int64_t id = timed_save(store, held_times, held_cpu);
      held_size = std::filesystem::file_size(db);

      auto start = Clock::now();
      const auto runs = need(store.list_runs(), "list");
      list_times.push_back(seconds_since(start));
      start = Clock::now();
      const auto loaded = need(store.load_run(id), "load");
      load_times.push_back(seconds_since(start));
      if (runs.size() != 3 || !loaded || loaded->templates.size() != n) {
        std::fprintf(stderr, "the store does not hold what was saved\n");
        return 1;
      }
    }
    {
      // The same log analysed again: every template is stored already, and the store is opened anew as
      // each analysis does.
      const std::filesystem::path db = dir / ("again-" + std::to_string(r) + ".db");
      need(need(nuvrel::HistoryStore::open(db), "open").save_run(record, "latest.log", run, findings), "save");
      auto store = need(nuvrel::HistoryStore::open(db), "open");
      timed_save(store, again_times, again_cpu);
    }
  }
  std::filesystem::remove_all(dir);

  const auto line = [](const char* label, const std::vector<double>& times) {
    std::printf("  %-44s %8.3f s %8.3f s\n", label, *std::min_element(times.begin(), times.end()), median(times));
  };
  line("save_run, fresh store", fresh_times);
  line("  processor time", fresh_cpu);
  line("save_run, store holding 2 runs (half shared)", held_times);
  line("  processor time", held_cpu);
  line("save_run, the same run again, store reopened", again_times);
  line("  processor time", again_cpu);
  line("list_runs, 3 runs", list_times);
  line("load_run, the saved run", load_times);
  std::printf("  files: fresh %.1f MiB, holding 3 runs %.1f MiB\n", fresh_size / 1048576.0, held_size / 1048576.0);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("  peak resident memory %ld MiB\n", usage.ru_maxrss / 1024);
  return 0;
}
