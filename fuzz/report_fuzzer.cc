// The Markdown report of a run built from fuzzed texts. Input: one byte of switches, loader and format,
// one byte for the number of template lines, eight bytes of creation time, then texts separated by NUL
// bytes: the label, the Minecraft version, then by turns a template sample, a finding title and a
// finding recommendation (which is also the finding's sample line); every other finding takes its title as
// its mod id too. Checks the replacement counts, that valid UTF-8 texts give a valid UTF-8 report, and that
// no text starts a line of its own: the report has exactly the lines its parts call for and no carriage
// return.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "logcore/report.h"
#include "logcore/text.h"

namespace {

using namespace nuvrel;

constexpr std::size_t HEADER = 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER) return 0;
  const std::uint8_t flags = data[0];
  const RedactionOptions options{.ips = (flags & 1u) != 0,
                                 .uuids = (flags & 2u) != 0,
                                 .paths = (flags & 4u) != 0,
                                 .players = (flags & 8u) != 0};
  const std::size_t top = data[1];
  std::int64_t created_at = 0;
  std::memcpy(&created_at, data + 2, sizeof created_at);
  const std::string_view rest = fuzz::as_text(data + HEADER, size - HEADER);
  const std::vector<std::string_view> parts = fuzz::split_nul(rest);

  ReportRun run;
  run.label = parts[0];
  run.created_at = created_at;
  run.loader = static_cast<Loader>(((flags >> 4) & 7u) % 6);
  if ((flags & 0x80u) != 0) run.format = static_cast<LogFormat>((flags >> 4) & 3u);
  if (parts.size() > 1 && !parts[1].empty()) run.mc_version = parts[1];

  std::vector<Finding> findings;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const std::uint32_t n = static_cast<std::uint32_t>(i);
    switch (i % 3) {
      case 2:
        run.templates.push_back({.sample = parts[i], .count = n, .level = static_cast<LogLevel>(i % 7)});
        break;
      case 0: {
        Finding& f = findings.emplace_back();
        f.id = "rule:f" + std::to_string(i);
        f.severity = static_cast<FindingSeverity>(i / 3 % 3);
        f.title_en = parts[i];
        f.event_count = n;
        if (i % 2 == 0) f.attributed_mod = parts[i];
        break;
      }
      case 1:
        findings.back().recommendation_en = parts[i];
        findings.back().sample_lines.emplace_back(parts[i]);
        break;
    }
  }
  run.findings = findings;

  const MarkdownReport report = write_markdown_report(run, options, top);

  const bool any = options.ips || options.uuids || options.paths || options.players;
  if (!any) FUZZ_CHECK(report.counts.empty());
  for (std::size_t i = 0; i < report.counts.size(); ++i) {
    const auto& [kind, n] = report.counts[i];
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK((kind == "ip" && options.ips) || (kind == "uuid" && options.uuids) ||
               (kind == "path" && options.paths) || (kind == "player" && options.players));
    for (std::size_t j = 0; j < i; ++j) {
      const auto& [earlier_kind, earlier_n] = report.counts[j];
      FUZZ_CHECK(earlier_kind != kind);
      FUZZ_CHECK(earlier_n > n || (earlier_n == n && earlier_kind < kind));
    }
  }
  if (is_valid_utf8(rest)) FUZZ_CHECK(is_valid_utf8(report.markdown));

  // Title and blank, file, date, the optional loader, version and format lines, the fixed line and a blank,
  // the findings' heading and blank, "None." and a blank or the findings' lines, a blank, the messages'
  // heading and blank, then one line per listed template.
  std::size_t lines = 2 + 2 + (loader_text(run.loader) ? 1 : 0) + (run.mc_version ? 1 : 0) + (run.format ? 1 : 0) +
                      2 + 2 + 3 + std::min(top, run.templates.size());
  if (findings.empty()) lines += 2;
  for (const Finding& f : findings) lines += 1 + (f.attributed_mod ? 1 : 0) + (f.recommendation_en ? 1 : 0);
  FUZZ_CHECK(static_cast<std::size_t>(std::count(report.markdown.begin(), report.markdown.end(), '\n')) == lines);
  FUZZ_CHECK(report.markdown.find('\r') == std::string::npos);
  return 0;
}
