// Times the engine's passes over one generated log, each on one thread: parse_log, aggregate_templates
// (with attribution through a namespace index), the run context and the findings, beside a plain newline
// count over the same bytes: the floor no line-based analysis beats.
//
// Usage: engine_bench [MiB = 200] [repeats = 1] [seed = 1] [mods folder]
// The index holds the packages of the generated log's mods, and those of the mods folder when one is given
// (its scan is timed once).
// Each repeat generates the same log afresh (not timed) and times one analysis of it; the fastest repeat is
// reported, since other load on the machine only ever adds time. Peak RSS is the process's high-water mark.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/log_generator.h"
#include "logcore/attribution.h"
#include "logcore/findings.h"
#include "logcore/fingerprint.h"
#include "logcore/memory.h"
#include "logcore/mods_scan.h"
#include "logcore/run.h"
#include "logcore/run_context.h"
#include "platform/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU time of the process: less disturbed than wall time when the machine is busy.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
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

bool parse_arg(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

struct Timing {
  double newline = 0, parse = 0, templates = 0, context = 0, findings = 0, cpu = 0;
  double templates_total() const { return parse + templates; }
  double engine_total() const { return parse + templates + context + findings; }
};

void print_row(const char* label, double seconds, double mib) {
  std::printf("%-29s %7.3f s  %6.0f MiB/s  (%4.0f MB/s)\n", label, seconds, mib / seconds,
              mib * 1.048576 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long mib = 200, repeats = 1, seed = 1;
  if (argc > 5 || (argc > 1 && (!parse_arg(argv[1], mib) || mib == 0)) ||
      (argc > 2 && (!parse_arg(argv[2], repeats) || repeats == 0)) || (argc > 3 && !parse_arg(argv[3], seed))) {
    std::fprintf(stderr,
                 "usage: engine_bench [MiB > 0, default 200] [repeats > 0, default 1] [seed, default 1] "
                 "[mods folder]\n");
    return 2;
  }
  nuvrel::install_large_buffer_hint(nuvrel::platform::advise_huge_pages);

  // The packages of a scanned folder when one is given, joined by those the log names.
  nuvrel::NamespaceIndex index;
  double scan_s = 0;
  std::size_t jars = 0;
  if (argc > 4) {
    const auto start = Clock::now();
    nuvrel::ModScan scan = nuvrel::scan_mods(argv[4]);
    scan_s = seconds_since(start);
    jars = scan.mods.size();
    index = std::move(scan.index);
  }
  nuvrel::bench::index_generated_mods(index);
  const nuvrel::AttributionCallback attribute = [&index](const nuvrel::LogEvent& event) {
    return nuvrel::attribute_event_owned(index, event);
  };
  const nuvrel::RuleBook book = nuvrel::load_rule_book({});

  Timing best;
  double size_mib = 0, generate_s = 0;
  std::size_t lines = 0, events = 0, template_count = 0, attributed = 0, finding_count = 0;
  std::string format, top;
  for (unsigned long long r = 0; r < repeats; ++r) {
    auto start = Clock::now();
    std::string text = nuvrel::bench::generate_log({.bytes = mib << 20, .seed = seed});
    generate_s = seconds_since(start);
    size_mib = static_cast<double>(text.size()) / (1 << 20);

    Timing t;
    start = Clock::now();
    lines = count_newlines(text);
    t.newline = seconds_since(start);

    const double cpu_start = cpu_seconds();
    start = Clock::now();
    const nuvrel::ParsedRun run = nuvrel::parse_log(std::move(text));
    t.parse = seconds_since(start);
    start = Clock::now();
    const std::vector<nuvrel::Template> templates = nuvrel::aggregate_templates(run.events, attribute);
    t.templates = seconds_since(start);
    t.cpu = cpu_seconds() - cpu_start;
    start = Clock::now();
    const nuvrel::RunContext context = nuvrel::build_run_context(run, book, index);
    t.context = seconds_since(start);
    start = Clock::now();
    const std::vector<nuvrel::Finding> findings = nuvrel::build_findings(book, index, context, run.crash);
    t.findings = seconds_since(start);

    events = run.events.size();
    format = nuvrel::format_text(run.format);
    template_count = templates.size();
    finding_count = findings.size();
    attributed = 0;
    for (const nuvrel::Template& tpl : templates) attributed += tpl.attributed_mod.has_value();
    top = templates.empty() ? "-" : nuvrel::fingerprint_hex(templates[0].hash) + " x" +
                                        std::to_string(templates[0].count);
    if (r == 0 || t.engine_total() < best.engine_total()) best = t;
    if (r == 0 || t.newline < best.newline) best.newline = t.newline;
  }
  const double rss = peak_rss_mib();

  std::printf("log:             %.1f MiB, %zu lines, %zu events, format %s (generated in %.2f s)\n", size_mib,
              lines, events, format.c_str(), generate_s);
  if (argc > 4) std::printf("mods scan:       %.3f s, %zu mods\n", scan_s, jars);
  std::printf("index:           %zu packages\n", index.size());
  std::printf("templates:       %zu (%zu attributed), top %s; %zu findings\n", template_count, attributed,
              top.c_str(), finding_count);
  std::printf("best of %llu run(s), wall time on one thread:\n", repeats);
  print_row("newline count (floor)", best.newline, size_mib);
  print_row("parse_log", best.parse, size_mib);
  print_row("templates + attribution", best.templates, size_mib);
  print_row("run context", best.context, size_mib);
  print_row("findings", best.findings, size_mib);
  print_row("parse + templates", best.templates_total(), size_mib);
  std::printf("  %.2f M lines/s, CPU %.3f s\n", static_cast<double>(lines) / best.templates_total() / 1e6, best.cpu);
  print_row("parse + templates + findings", best.engine_total(), size_mib);
  std::printf("peak RSS:        %.0f MiB  (%.2f x the log)\n", rss, rss / size_mib);
  return 0;
}
