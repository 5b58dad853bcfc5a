// Times the per-event work of the streamed analysis on one thread, stage by stage, as a worker does it: the
// log cut into chunks of 2 MiB at event starts, each chunk's events built, attributed once, matched for the
// run context and folded into templates that claim their samples. No reading, merging or saving: this is
// the part that every worker repeats for every chunk.
//
// Usage: chunk_bench <log file | MiB to generate> [mods folder] [repeats = 3]
// The index holds the packages of the mods folder (none without one, so nothing is attributed; a generated
// log then uses the generated mods). Prints the fastest repeat of each stage and a check value of the
// results, which a change that keeps every result keeps too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/log_generator.h"
#include "logcore/attribution.h"
#include "logcore/fingerprint.h"
#include "logcore/memory.h"
#include "logcore/mods_scan.h"
#include "logcore/rules.h"
#include "logcore/run.h"
#include "logcore/run_context.h"
#include "logcore/text.h"
#include "platform/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr std::size_t CHUNK_BYTES = 2 << 20;

// Chunk starts: every CHUNK_BYTES, moved on to the next line that starts an event.
std::vector<std::size_t> cut(std::string_view text, bool log4j) {
  std::vector<std::size_t> cuts{0};
  while (cuts.back() < text.size()) {
    std::size_t at = std::min(text.size(), cuts.back() + CHUNK_BYTES);
    while (at < text.size()) {
      const std::size_t lf = text.find('\n', at);
      at = lf == std::string_view::npos ? text.size() : lf + 1;
      if (!log4j || (at < text.size() && text[at] == '[')) break;
    }
    cuts.push_back(at);
  }
  return cuts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: chunk_bench <log file | MiB to generate> [mods folder] [repeats = 3]\n");
    return 2;
  }
  nuvrel::install_large_buffer_hint(nuvrel::platform::advise_huge_pages);
  std::string text;
  nuvrel::NamespaceIndex index;
  char* end = nullptr;
  const unsigned long long mib = std::strtoull(argv[1], &end, 10);
  if (end != argv[1] && *end == '\0' && mib > 0) {
    text = nuvrel::bench::generate_log({.bytes = mib << 20, .seed = 1});
    nuvrel::bench::index_generated_mods(index);
  } else {
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    text.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (argc > 2 && argv[2][0] != '\0') {
    nuvrel::ModScan scan = nuvrel::scan_mods(argv[2]);
    index = std::move(scan.index);
  }
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const nuvrel::RuleMatcher matcher(nuvrel::load_rule_book({}));
  const nuvrel::LogFormat format = nuvrel::detect_log_format(text);
  const std::vector<std::size_t> cuts = cut(text, format != nuvrel::LogFormat::generic);

  constexpr int STAGES = 4;
  const char* const names[STAGES] = {"build events", "attribute", "run context", "fold templates"};
  double best[STAGES + 1] = {};
  std::size_t templates = 0;
  std::uint64_t check = 0;
  for (int r = 0; r < repeats; ++r) {
    double t[STAGES] = {};
    nuvrel::SampleClaims claims;
    templates = 0;
    check = 0;
    std::uint32_t first_line = 1;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::string_view part = std::string_view(text).substr(cuts[c], cuts[c + 1] - cuts[c]);
      const std::size_t lines = nuvrel::count_line_feeds(part);
      auto start = Clock::now();
      const std::vector<nuvrel::LogEvent> events = nuvrel::build_log_events(part, format, first_line, lines);
      t[0] += seconds_since(start);
      start = Clock::now();
      const std::vector<std::optional<std::string_view>> mods = nuvrel::attribute_events(events, index);
      t[1] += seconds_since(start);
      start = Clock::now();
      const nuvrel::RunContext context = nuvrel::build_run_context(events, mods, matcher);
      t[2] += seconds_since(start);
      start = Clock::now();
      nuvrel::AttributionCallback attribute;
      if (!mods.empty()) {
        attribute = [&](const nuvrel::LogEvent& event) -> std::optional<std::string> {
          const std::optional<std::string_view> mod = mods[static_cast<std::size_t>(&event - events.data())];
          if (!mod) return std::nullopt;
          return std::string(*mod);
        };
      }
      const std::vector<nuvrel::Template> folded =
          nuvrel::fold_templates(events, attribute, &claims, static_cast<std::uint32_t>(c));
      t[3] += seconds_since(start);
      templates += folded.size();
      for (const nuvrel::Template& tpl : folded) {
        check = check * 31 + tpl.hash * tpl.count + tpl.sample.size() + tpl.attributed_mod.has_value();
      }
      for (const nuvrel::RuleTally& rule : context.rules) check = check * 31 + rule.events;
      first_line += static_cast<std::uint32_t>(lines);
    }
    double total = 0;
    for (int k = 0; k < STAGES; ++k) {
      best[k] = r == 0 ? t[k] : std::min(best[k], t[k]);
      total += t[k];
    }
    best[STAGES] = r == 0 ? total : std::min(best[STAGES], total);
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("log: %.1f MB, %zu chunks, %zu chunk templates, index %zu packages, check %016llx\n", mb,
              cuts.size() - 1, templates, index.size(), static_cast<unsigned long long>(check));
  std::printf("fastest of %d run(s), one thread:\n", repeats);
  for (int k = 0; k <= STAGES; ++k) {
    std::printf("%-16s %7.3f s %7.0f MB/s\n", k < STAGES ? names[k] : "total", best[k], mb / best[k]);
  }
  return 0;
}
