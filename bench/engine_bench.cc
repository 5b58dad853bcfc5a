// Times parse_log + aggregate_templates (with attribution through a generated namespace index) on one
// generated log, beside a plain newline count over the same bytes: the floor no line-based analysis beats.
//
// Usage: engine_bench [MiB = 200] [seed = 1]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/log_generator.h"
#include "logcore/attribution.h"
#include "logcore/fingerprint.h"
#include "logcore/run.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t count_newlines(const std::string& text) {
  std::size_t lines = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(lf) + 1;
  }
  return lines;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

bool parse_arg(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long mib = 200;
  unsigned long long seed = 1;
  if (argc > 3 || (argc > 1 && (!parse_arg(argv[1], mib) || mib == 0)) || (argc > 2 && !parse_arg(argv[2], seed))) {
    std::fprintf(stderr, "usage: engine_bench [MiB > 0, default 200] [seed, default 1]\n");
    return 2;
  }

  auto start = Clock::now();
  std::string text = nuvrel::bench::generate_log({.bytes = mib << 20, .seed = seed});
  const double generate_s = seconds_since(start);
  const double size_mib = static_cast<double>(text.size()) / (1 << 20);
  const nuvrel::NamespaceIndex index = nuvrel::bench::generated_namespace_index();

  start = Clock::now();
  const std::size_t lines = count_newlines(text);
  const double newline_s = seconds_since(start);

  start = Clock::now();
  const nuvrel::ParsedRun run = nuvrel::parse_log(std::move(text));
  const double parse_s = seconds_since(start);

  start = Clock::now();
  const nuvrel::AttributionCallback attribute = [&index](const nuvrel::LogEvent& event) {
    return nuvrel::attribute_event_owned(index, event);
  };
  const std::vector<nuvrel::Template> templates = nuvrel::aggregate_templates(run.events, attribute);
  const double templates_s = seconds_since(start);

  std::size_t attributed = 0;
  for (const nuvrel::Template& t : templates) attributed += t.attributed_mod.has_value();
  const double total_s = parse_s + templates_s;
  const double rss = peak_rss_mib();

  std::printf("log:            %.1f MiB, %zu lines, %zu events, format %s (generated in %.2f s)\n", size_mib, lines,
              run.events.size(), std::string(nuvrel::format_text(run.format)).c_str(), generate_s);
  std::printf("index:          %zu packages\n", index.size());
  std::printf("templates:      %zu (%zu attributed), top %s x%u\n", templates.size(), attributed,
              templates.empty() ? "-" : nuvrel::fingerprint_hex(templates[0].hash).c_str(),
              templates.empty() ? 0u : templates[0].count);
  std::printf("newline count:  %7.3f s  %8.0f MiB/s  (floor)\n", newline_s, size_mib / newline_s);
  std::printf("parse_log:      %7.3f s  %8.0f MiB/s\n", parse_s, size_mib / parse_s);
  std::printf("templates+attr: %7.3f s  %8.0f MiB/s\n", templates_s, size_mib / templates_s);
  std::printf("parse+templates:%7.3f s  %8.0f MiB/s  %10.0f lines/s\n", total_s, size_mib / total_s,
              static_cast<double>(lines) / total_s);
  std::printf("peak RSS:       %.0f MiB  (%.2f x the log)\n", rss, rss / size_mib);
  return 0;
}
